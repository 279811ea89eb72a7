// DRM messages read by independent parsers: Python's email package takes
// each ".dm" file behind its multipart header, libwbxml's wbxml2xml decodes
// the compiled rights and xmllint parses the XML ones; the rights' uid must
// name the media part's Content-ID. Also the request's dates and intervals.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "gateway/wap/drm_message.h"
#include "tests/gateway/wbxml_peers.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The parts as Python's email package sees them: per part its headers
// ("Name: value" joined by "|"), then its body's length, one part a line;
// for a rights part also the body itself (hexadecimal).
std::string Parsed(const std::string& dm, const std::string& folder) {
  const std::string script = folder + "parse.py";
  // The .dm text starts with "--" and the boundary, then a line break. The script cuts out the
  // boundary from offset 2 up to the first CRLF and adds a multipart/related header, so the email
  // package parses the parts; any parse defect fails the assert.
  WriteFileText(script,
                "import email, sys\n"
                "data = open(sys.argv[1], 'rb').read()\n"
                "b = data[2:data.index(b'\\r\\n')].decode()\n"
                "m = email.message_from_bytes(b'Content-Type: multipart/related; boundary=' + b.encode() + b'\\r\\n\\r\\n' + data)\n"
                "assert m.is_multipart() and not m.defects, m.defects\n"
                "for p in m.get_payload():\n"
                "    body = p.get_payload(decode=True)\n"
                "    print('|'.join('%s: %s' % kv for kv in p.items()), len(body), body.hex() if 'rights' in p.get_content_type() else '')\n");
  // The 2>&1 puts Python errors into the returned text, where they make the comparisons fail.
  return RunCommand("python3 " + script + " '" + dm + "' 2>&1");
}

// Reads two hex digits per byte; an odd last digit is ignored, so "0A1" gives {0x0A}. A non-hex
// pair makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class DRMMessage : public ::testing::Test {
 protected:
  // The default media is 8 bytes and includes a NUL, so the length is given explicitly; without it
  // the string would stop at the \x00.
  std::string Media(const std::string& name, const std::string& bytes = std::string("\xFF\xD8\x00\x01jpeg", 8)) {
    const std::string path = folder_.path() + name;
    WriteFileText(path, bytes);
    return path;
  }
  QueueDataFolder data_;
  test_support::TempFolder folder_{"drm-message"};
};

TEST_F(DRMMessage, ForwardLockIsOnePartWithoutContentId) {
  const std::string media = Media("photo.jpg");
  DRMOptions o;
  o.MMSForwardLock = true;
  ASSERT_TRUE(CreateDRMMessageFile(media, o));
  EXPECT_TRUE(fs::exists(media));  // the caller deletes it
  const std::string text = ReadFileText(media + ".dm");
  // 25 characters: "--drm-boundary-" is 15, the hex number is 8 and CRLF is 2.
  EXPECT_TRUE(std::regex_match(text.substr(0, 25), std::regex("--drm-boundary-[0-9A-F]{8}\r\n")));
  // One output line means one part: its two headers, a body of 8 bytes and no hex, because it is
  // not a rights part.
  EXPECT_EQ(Parsed(media + ".dm", folder_.path()),
            "Content-type: image/jpeg|Content-Transfer-Encoding: binary 8 \n");
}

TEST_F(DRMMessage, RightsPartNamesTheMedia) {
  struct Case {
    std::string name;
    bool xml;
    std::string start, end;
    std::string expectedConstraint;
  } cases[] = {
      {"photo.jpg", false, "", "", "<o-dd:count>3</o-dd:count>"},
      {"photo.jpg", true, "", "", "<o-dd:count>3</o-dd:count>"},
      // A start without an end: the datetime holds the start alone.
      {"tune.mid", true, "2009-08-31T10:00:00", "",
       "<o-dd:count>3</o-dd:count><o-dd:datetime><o-dd:start>2009-08-31T10:00:00</o-dd:start></o-dd:datetime>"},
      // A name holding "&" and "<" stays a well-formed document.
      {"a&b<c.gif", true, "", "", "<o-dd:count>3</o-dd:count>"},
      {"a&b.gif", false, "", "", "<o-dd:count>3</o-dd:count>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.xml ? " xml" : " wbxml"));
    const std::string media = Media(c.name);
    DRMOptions o;
    o.DRMRestrict = true;
    o.DRMRestrictTextXML = c.xml;
    o.DRMPermissionPlay = true;
    o.DRMConstraintCount = 3;
    o.DRMConstraintStart = c.start;
    o.DRMConstraintEnd = c.end;
    ASSERT_TRUE(CreateDRMMessageFile(media, o));
    const std::string parsed = Parsed(media + ".dm", folder_.path());
    // The rights part is the first line and the media part is everything after it.
    const size_t newline = parsed.find('\n');
    ASSERT_NE(newline, std::string::npos) << parsed;
    const std::string rights = parsed.substr(0, newline);
    const std::string mediaPart = parsed.substr(newline + 1);
    EXPECT_TRUE(rights.starts_with(c.xml ? "Content-type: application/vnd.oma.drm.rights+xml|"
                                         : "Content-type: application/vnd.oma.drm.rights+wbxml|"))
        << parsed;
    // The Content-ID has the form name@ followed by 8 hexadecimal digits, and the uid check below
    // needs that exact value.
    const std::regex idPattern("Content-ID: <(.*@[0-9A-F]{8})>");
    std::smatch id;
    ASSERT_TRUE(std::regex_search(mediaPart, id, idPattern)) << parsed;
    EXPECT_TRUE(id[1].str().starts_with(c.name + "@")) << id[1];
    // The rights body's hex is the last blank-separated field on its line.
    const std::vector<uint8_t> body = FromHex(rights.substr(rights.rfind(' ') + 1));
    std::string xml;
    if (c.xml) {
      xml.assign(body.begin(), body.end());
      wbxml_peers::WriteFile(folder_.path() + "rights.xml", xml.data(), xml.size());
      int status = -1;
      (void)RunCommand("xmllint --noout '" + folder_.path() + "rights.xml' 2>&1", &status);
      EXPECT_EQ(status, 0) << xml;
    } else {
      // The compiled rights are first turned back into XML with the DRMREL10 table, so both forms
      // can be checked the same way.
      xml = wbxml_peers::Decode(body, "DRMREL10", folder_.path());
    }
    // The peer's text with the entities of the name resolved.
    std::string uid = xml.substr(xml.find("<o-dd:uid>") + 10);
    uid = uid.substr(0, uid.find("</o-dd:uid>"));
    // Each entity is replaced until none is left, so "a&amp;b&lt;c.gif@…" becomes "a&b<c.gif@…"
    // before it is compared.
    for (const auto& [entity, c2] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"}})
      for (size_t at; (at = uid.find(entity)) != std::string::npos;) uid.replace(at, entity.size(), c2);
    EXPECT_EQ(uid, "cid:" + id[1].str()) << xml;
    EXPECT_NE(xml.find("<o-dd:play>"), std::string::npos) << xml;
    // Whitespace between tags is removed, so the expected constraint text matches however the peer
    // indents its output.
    const std::string compact = std::regex_replace(xml, std::regex(">\\s+<"), "><");
    EXPECT_NE(compact.find(c.expectedConstraint), std::string::npos) << compact;
  }
}

TEST_F(DRMMessage, PermissionsInTheirOrderAndTextNeverPackaged) {
  DRMOptions o;
  o.DRMRestrict = true;
  o.DRMPermissionPrint = true;
  o.DRMPermissionPlay = true;
  o.DRMConstraintInterval = "P7D";
  const std::string rights = DRMRightsObject(o, "x@0000000A");
  // Play is written before print, even though print was set first in the options.
  EXPECT_NE(rights.find("<o-ex:permission><o-dd:play><o-ex:constraint><o-dd:interval>P7D</o-dd:interval>"
                        "</o-ex:constraint></o-dd:play><o-dd:print>"),
            std::string::npos)
      << rights;
  // No permission: an empty permission element.
  EXPECT_NE(DRMRightsObject(DRMOptions{}, "x").find("<o-ex:permission></o-ex:permission>"), std::string::npos);

  // With forward lock on, text, SMIL and a name with a control character are all refused; no .dm
  // is left and the media keeps its bytes.
  o.MMSForwardLock = true;
  for (const char* name : {"note.txt", "show.smil", "bad\x01name.jpg"}) {
    const std::string media = Media(name, "text");
    EXPECT_FALSE(CreateDRMMessageFile(media, o)) << name;
    EXPECT_FALSE(fs::exists(media + ".dm")) << name;
    EXPECT_EQ(ReadFileText(media), "text");
  }
  // A media file that does not exist gives false.
  EXPECT_FALSE(CreateDRMMessageFile(folder_.path() + "missing.jpg", o));
}

TEST(DRMRequestValues, DatesAndIntervalsNormalised) {
  struct Case {
    const char* in;
    const char* date;
    const char* interval;
  } cases[] = {
      {"2009/8/31 10:00", "2009-08-31T10:00:00", "P2009/8/31 10:00D"},
      {"0/0/0", "", "P0/0/0D"},
      {"x2009/8/31", "", "PX2009/8/31D"},
      {"2009-12-01T23:59:58", "2009-12-01T23:59:58", "P2009-12-01T23:59:58D"},
      {"p7d", "", "P7D"},
      {"12", "", "P12D"},
      {"", "", ""},
  };
  // Each input goes through both normalisers: a date that fails normalisation gives "", and the
  // interval is upper-cased and wrapped in "P…D" unless it already has that form.
  for (const Case& c : cases) {
    EXPECT_EQ(NormalisedDRMDate(c.in), c.date) << c.in;
    EXPECT_EQ(NormalisedDRMInterval(c.in), c.interval) << c.in;
  }
}

}  // namespace
