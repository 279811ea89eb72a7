// The mail is built whole in memory and published in one piece, so the
// SMTP sender never sees half of it. Every header value passes OneLine (a CR
// LF from a message can add no header line, no envelope recipient least of
// all), and quoted names lose their double quotes.
#include "centre/core/email_delivery.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <span>

#include "centre/core/audio_tools.h"
#include "centre/core/centre_counters.h"
#include "centre/core/centre_settings.h"
#include "centre/core/translated_texts.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "codec/transfer_encoding.h"
#include "codec/ucs2.h"
#include "codec/wsp_numbers.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "platform/safe_open.h"
#include "shared/encoding/extension_types.h"
#include "shared/frame/date_texts.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_date.h"
#include "shared/queue/alerts.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/pavo_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kHeaderTag = "DeliverMMSMessage";
constexpr const char* kBodyTag = "ThreadProcessConnection";
// Caps the number of cid-to-file-name pairs collected for a message; parts beyond the cap keep
// their cid references in the SMIL.
constexpr size_t kMostCidPairs = 10000;
// A SMIL whose rewrite grows by more than this many bytes is sent with its references unchanged.
constexpr size_t kMostSmilGrowth = 4096;
constexpr std::string_view kTypeSuffix = "/TYPE=";
constexpr std::string_view kWapMultipartPrefix = "application/vnd.wap.multipart.";
constexpr std::string_view kUCS2 = "iso-10646-ucs-2";

// DisplayTo and DisplayCc recipients appear in the To and Cc lines but get no envelope line.
enum class Field { To, Cc, Bcc, DisplayTo, DisplayCc };

struct Recipient {
  Field field = Field::To;
  std::string address;  // marker removed
  bool phone = false;   // with a "/TYPE=" suffix
};

// Markers are matched without regard to case. An entry with no marker counts as To and keeps its
// text whole. For example, "cc:  +4912/TYPE=PLMN" gives Cc, "+4912/TYPE=PLMN" and phone.
Recipient ParseRecipient(std::string_view entry) {
  struct Marker {
    std::string_view text;
    Field field;
  };
  static constexpr Marker kMarkers[] = {{"D-TO:", Field::DisplayTo}, {"D-CC:", Field::DisplayCc},
                                        {"BCC:", Field::Bcc},        {"TO:", Field::To},
                                        {"CC:", Field::Cc}};
  Recipient r;
  for (const Marker& m : kMarkers) {
    if (TextStartsWithNoCase(entry, m.text)) {
      r.field = m.field;
      entry.remove_prefix(m.text.size());
      while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
      break;
    }
  }
  r.address = entry;
  r.phone = FindStringNoCase(entry, kTypeSuffix) != std::string_view::npos;
  return r;
}

// The text is cut at the first "/TYPE=" in any case. With no suffix, npos keeps the whole address.
std::string WithoutTypeSuffix(std::string_view address) {
  const size_t at = FindStringNoCase(address, kTypeSuffix);
  return std::string(address.substr(0, at));
}

std::string DomainOr(const EMailSettings& s, std::string_view fallback) {
  if (!s.domainName.empty()) return s.domainName;
  if (!s.hostName.empty()) return s.hostName;
  return std::string(fallback);
}

// A sender with "@" is used as it stands. Otherwise the address loses its type suffix. The
// submitter's user record, when it has an alias, replaces the number, even when the sender was
// used. Failing that, the "+" is dropped when removePlus is set. For example, "+4912/TYPE=PLMN"
// with no alias and removePlus set gives "4912@<domain>".
std::string FromAddress(const EMailDeliveryRequest& r, const EMailSettings& s) {
  std::string from(r.sender.empty() ? r.submitter : r.sender);
  if (from.find('@') != std::string::npos) return from;
  from = WithoutTypeSuffix(from);
  MMSUserRecord user{};
  const std::string submitter(r.submitter);
  if (!submitter.empty() && PavoFindUserRecord(submitter.c_str(), &user) && user.alias[0] != '\0') {
    from.assign(user.alias, strnlen(user.alias, sizeof user.alias));
  } else if (s.removePlus && !from.empty() && from.front() == '+') {
    from.erase(0, 1);
  }
  return from + "@" + DomainOr(s, "unknown");
}

// ---- Content types --------------------------------------------------------------------------

std::string MediaName(const mms::ContentType& type) {
  // For example, "application/vnd.wap.multipart.related" becomes "multipart/related", and then
  // "multipart/mixed".
  std::string media = type.Media(kCentreLastNamedContentType);
  if (TextStartsWithNoCase(media, kWapMultipartPrefix)) media = "multipart/" + media.substr(kWapMultipartPrefix.size());
  if (TextEqualsNoCase(media, "multipart/related")) media = "multipart/mixed";
  return OneLine(media);
}

// Values that are neither text nor an integer are written as an empty value.
std::string TextOfValue(const mms::Value& v) {
  if (v.kind == mms::Value::Kind::Text) return v.text;
  if (auto n = mms::IntegerValueOf(v)) return std::to_string(*n);
  return {};
}

// The parameters of the top-level type as the mail writes them.
std::string ParameterText(const mms::ContentType& type) {
  std::string out;
  auto text = [&](const char* name, const mms::Value& v) { out += std::string("; ") + name + "=" + TextOfValue(v); };
  for (const mms::Parameter& p : type.parameters) {
    // Parameters given by name, not by code, are written as name=value whatever their name.
    if (p.code == 0) {
      out += "; " + p.name + "=" + TextOfValue(p.value);
      continue;
    }
    switch (p.code) {
      case kWSPParamQ: {
        const uint8_t* at = p.value.octets.data();
        // The Q value is a uintvar. For example, 51 and 150 both produce "Q=0.50", and 0 produces
        // "Q=0.0".
        const uint32_t q = DecodeUintvar(at, at + p.value.octets.size());
        out += "; Q=0." + std::to_string(q > 100 ? q - 100 : (q > 0 ? q - 1 : 0));
        break;
      }
      case kWSPParamCharset:
        if (auto n = mms::IntegerValueOf(p.value)) out += "; charset=" + std::string(GetCharsetName(uint32_t(*n)));
        break;
      case kWSPParamLevel:
        if (p.value.kind == mms::Value::Kind::Short) {
          // The high nibble is the major version and the low nibble the minor, where 15 means no
          // minor. For example, octet 0x92 gives "version=1.2", and 0x9F gives "version=1".
          const unsigned level = p.value.octet & 0x7F;
          out += "; version=" + std::to_string(level >> 4);
          if ((level & 15) != 15) out += "." + std::to_string(level & 15);
        } else {
          text("version", p.value);
        }
        break;
      case kWSPParamName: case kWSPParamNameV14: text("name", p.value); break;
      case kWSPParamFilename: case kWSPParamFilenameV14: text("filename", p.value); break;
      case kWSPParamPadding: text("padding", p.value); break;
      case kWSPParamStartInfo: case kWSPParamStartInfoV14: text("start-info", p.value); break;
      case kWSPParamComment: case kWSPParamCommentV14: text("comment", p.value); break;
      case kWSPParamDomain: case kWSPParamDomainV14: text("domain", p.value); break;
      case kWSPParamMaxAge: text("max-age", p.value); break;
      case kWSPParamPath: case kWSPParamPathV14: text("path", p.value); break;
      case kWSPParamSecure: out += "; secure"; break;
      case kWSPParamSec: text("SEC", p.value); break;
      case kWSPParamMac: text("MAC", p.value); break;
      case kWSPParamCreationDate: case kWSPParamModificationDate: case kWSPParamReadDate: {
        const char* name = p.code == kWSPParamCreationDate       ? "creation-date"
                           : p.code == kWSPParamModificationDate ? "modification-date"
                                                                 : "read-date";
        // The value counts seconds since 1970 and is written as an HTTP date of that moment in
        // UTC.
        if (auto d = mms::LongIntegerOf(p.value)) {
          struct tm utc {};
          const auto seconds = static_cast<time_t>(*d);
          ::gmtime_r(&seconds, &utc);
          out += std::string("; ") + name + "=" + FormatHTTPDate(SystemTimeFromTm(utc));
        }
        break;
      }
      case kWSPParamSize: text("size", p.value); break;
      default: break;  // Type, Start, Differences and the rest are not written
    }
  }
  return OneLine(out);
}

// ---- Parts ----------------------------------------------------------------------------------

std::string Stripped(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '<')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '>')) text.remove_suffix(1);
  return std::string(text);
}

std::string WithoutQuotes(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return OneLine(text);
}

// The data points into the PDU, so a plan is valid only while the decoded message and r.pdu exist.
struct PartPlan {
  const mms::MmsPart* part = nullptr;
  std::span<const uint8_t> data;  // in the PDU
  std::string type, charset, fileName, contentId;
  bool smil = false;
};

// The name comes from Content-Location, then from the name parameter, without the path before the
// last slash or backslash. Failing those, the cid's letters, digits, ".", "-" and "_" are used,
// with the type's extension added when there is no dot. The last fallback is "unk<number>" plus
// the extension, for example "unk3" for the third part.
std::string FileNameOf(const mms::MmsPart& part, const std::string& type, const std::string& cid, unsigned number) {
  std::string name;
  if (auto location = part.ContentLocation()) name = *location;
  else if (auto n = part.contentType.TextOf(kWSPParamName)) name = *n;
  name = Stripped(name);
  if (const size_t slash = name.find_last_of("\\/"); slash != std::string::npos) name.erase(0, slash + 1);
  name = WithoutQuotes(name);
  if (!name.empty()) return name;
  const std::string extension = GetContentTypeExtension(type);
  for (char c : cid) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') name += c;
  }
  if (!name.empty()) return name.find('.') == std::string::npos ? name + extension : name;
  return "unk" + std::to_string(number) + extension;
}

std::string Utf8OfUCS2(std::span<const uint8_t> data) {
  std::u16string values;
  // The data is read big-endian unless it begins FF FE, and a final odd byte is ignored.
  bool little = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    values += static_cast<char16_t>(little ? data[i] | data[i + 1] << 8 : data[i] << 8 | data[i + 1]);
  return UCS2ToUTF8(values, kCentreUCS2);
}

// ".amr" in every src value becomes ".wav".
std::string AmrSourcesAsWav(std::string smil) {
  size_t from = 0;
  for (;;) {
    const size_t src = FindStringNoCase(std::string_view(smil).substr(from), "src");
    if (src == std::string::npos) break;
    const size_t eq = smil.find('=', from + src);
    if (eq == std::string::npos) break;
    size_t stop = smil.find('>', eq);
    if (stop == std::string::npos) stop = smil.size();
    for (size_t at = eq;;) {
      const size_t hit = FindStringNoCase(std::string_view(smil).substr(at, stop - at), ".amr");
      if (hit == std::string::npos) break;
      smil.replace(at + hit, 4, ".wav");
      at += hit + 4;
    }
    from = stop;
  }
  return smil;
}

// "cid:" references followed by > ' " or / become the parts' file names.
std::string SmilWithFileNames(const std::string& smil, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  size_t at = 0;
  while (at < smil.size()) {
    const size_t cid = FindStringNoCase(std::string_view(smil).substr(at), "cid:");
    if (cid == std::string::npos) break;
    const size_t start = at + cid;
    bool replaced = false;
    for (const auto& [reference, fileName] : pairs) {
      const size_t end = start + reference.size();
      // Requiring end < size means a reference at the very end of the text is never replaced.
      if (end < smil.size() && TextStartsWithNoCase(std::string_view(smil).substr(start), reference) &&
          std::string_view(">'\"/").find(smil[end]) != std::string_view::npos) {
        out.append(smil, at, start - at);
        out += fileName;
        at = end;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.append(smil, at, start + 4 - at);
      at = start + 4;
    }
  }
  out.append(smil, at);
  return out;
}

void AppendData(std::string& mail, std::string_view data) {
  // Text that needs no encoding follows the blank line as it is. Base64 output is closed with a CR
  // LF when its last line has none. Every part then ends with one more CR LF before the next
  // delimiter.
  switch (SelectTransferEncoding(data, false, false)) {
    case TransferEncoding::kUnchanged:
      mail += "\r\n";
      mail += data;
      break;
    case TransferEncoding::kQuotedPrintable:
      mail += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
      AppendQuotedPrintableLines(mail, data);
      break;
    case TransferEncoding::kBase64:
      mail += "Content-Transfer-Encoding: base64\r\n\r\n";
      AppendBase64Lines(mail, data);
      if (!mail.ends_with("\r\n")) mail += "\r\n";
      break;
  }
  mail += "\r\n";
}

// The AMR part as WAV; false when the conversion failed. Both working files
// have unique names, so two conversions never mix their audio.
bool ConvertedToWav(std::span<const uint8_t> amr, std::string& wav) {
  // The output file is published empty, so it has a path for the converter to write into. Both
  // files are removed once the result has been read. An empty result counts as a failure.
  const std::string temp = GetPrivateDataDirectory() + "TEMP/";
  PendingFile in = CreateUniqueFile(temp, "amr");
  PendingFile out = CreateUniqueFile(temp, "wav");
  if (!in || !out || !in.Write(std::string_view(reinterpret_cast<const char*>(amr.data()), amr.size())) ||
      !in.Publish() || !out.Publish()) {
    return false;
  }
  const bool converted = ConvertAMRtoWAV(in.path(), out.path()) && ReadRegularFile(out.path(), wav) && !wav.empty();
  ::unlink(in.path().c_str());
  ::unlink(out.path().c_str());
  return converted;
}

// Works in two passes. The first names every part and gathers the cid pairs; the second writes the
// parts, so a SMIL that comes before its media can already use their file names.
void AppendMultipartBody(std::string& mail, const mms::Decoded& decoded, const std::string& boundary,
                         const EMailSettings& s) {
  const mms::MmsMessage& m = decoded.message;
  mail += " This is the preamble of a MIME multipart message.\r\n\r\n";
  // First every part's names, so that a SMIL before its media finds them.
  std::vector<PartPlan> plans;
  std::vector<std::pair<std::string, std::string>> cidPairs;
  unsigned number = 0;
  for (size_t i = 0; i < m.parts.size(); ++i) {
    const mms::MmsPart& part = m.parts[i];
    PartPlan p;
    p.part = &part;
    p.data = decoded.partData[i];
    p.type = OneLine(part.contentType.Media(kCentreLastNamedContentType));
    if (auto cs = part.contentType.Charset(); cs && *cs != kUnknownCharsetName) p.charset = *cs;
    if (auto cid = part.ContentId()) p.contentId = OneLine(cid->starts_with('"') ? cid->substr(1) : *cid);
    p.smil = TextEqualsNoCase(p.type, media_type::kSmil);
    // A SMIL that is left out gets number 0 and does not advance the count.
    const unsigned n = p.smil && !s.keepSmil ? 0 : ++number;  // a part left out is not counted
    // A first part that is not text follows an empty text part, and counts as the second.
    const bool amr = TextEqualsNoCase(p.type, "audio/amr") || TextEqualsNoCase(p.type, "audio/x-amr");
    // This mirrors the second pass, where a first part that is not text/plain is preceded by an
    // empty text part. The next part therefore gets 3, the number the second pass will give it. A
    // converted AMR is exempt, as it is in the second pass.
    if (n == 1 && !TextEqualsNoCase(p.type, WSPTypeName(kWSPTypeTextPlain)) && !(amr && s.convertAMR)) number = 2;
    p.fileName = FileNameOf(part, p.type, Stripped(p.contentId), n);
    WriteDebugLogF(kBodyTag, "body part #%u Content-Type = %s", n, p.type.c_str());
    if (!p.charset.empty()) WriteDebugLogF(kBodyTag, "body part #%u charset = %s", n, p.charset.c_str());
    if (!p.contentId.empty()) {
      WriteDebugLogF(kBodyTag, "body part #%u Content-ID = %s", n, p.contentId.c_str());
      const std::string bare = Stripped(p.contentId);
      // A pair is kept only when it would change the reference, and only up to the cap.
      if (!bare.empty() && bare != p.fileName && cidPairs.size() < kMostCidPairs) {
        cidPairs.emplace_back("cid:" + bare, p.fileName);
        WriteDebugLogF(kBodyTag, "cid:%s=%s", bare.c_str(), p.fileName.c_str());
      }
    }
    plans.push_back(std::move(p));
  }

  const std::string delimiter = "--" + boundary + "\r\n";
  // The mail grows once: base64 takes 4 characters for 3 octets and 2 more
  // for every 80, and each part's headers well under a kilobyte.
  size_t room = mail.size() + 2 * delimiter.size();
  // For example, a part of 3000 octets reserves 3000/3*4 = 4000, times 82/80 = 4100, plus 1024.
  for (const PartPlan& p : plans) room += p.data.size() / 3 * 4 * 82 / 80 + 1024;
  mail.reserve(room);
  number = 0;
  for (const PartPlan& p : plans) {
    if (p.smil && !s.keepSmil) continue;
    ++number;
    mail += delimiter;
    const std::span<const uint8_t> data = p.data;
    const bool amr = TextEqualsNoCase(p.type, "audio/amr") || TextEqualsNoCase(p.type, "audio/x-amr");
    // When the conversion fails, the AMR data is still sent in base64, with its own name and type.
    if (amr && s.convertAMR) {
      std::string wav;
      std::string name = p.fileName;
      std::string type = p.type;
      std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());
      if (ConvertedToWav(data, wav)) {
        const size_t dot = name.rfind('.');
        name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".wav";
        type = "audio/wav";
        body = wav;
      }
      mail += "Content-Type: " + type + "; name=\"" + name + "\"\r\n";
      mail += "Content-disposition: attachment; filename=\"" + name + "\"\r\n";
      mail += "Content-Transfer-Encoding: base64\r\n\r\n";
      AppendBase64Lines(mail, body);
      if (!mail.ends_with("\r\n")) mail += "\r\n";
      mail += "\r\n";
      continue;
    }
    const bool text = TextEqualsNoCase(p.type, WSPTypeName(kWSPTypeTextPlain));
    // The empty text/plain part keeps the first part of the mail textual. This part then becomes
    // number 2 and gets a name and disposition.
    if (number == 1 && !text) {
      mail += "Content-Type: text/plain\r\n\r\n\r\n" + delimiter;
      number = 2;
    }
    const bool ucs2 = TextEqualsNoCase(p.charset, kUCS2);
    // UCS-2 data is converted to UTF-8 below, so its label says utf-8.
    const std::string charset = p.charset.empty() ? "" : "; charset=\"" + (ucs2 ? std::string("utf-8") : p.charset) + "\"";
    // The first text part is the mail's main text, so it gets no name or disposition.
    if (number == 1) {
      mail += "Content-Type: " + p.type + charset + "\r\n";
    } else {
      mail += "Content-Type: " + p.type + "; name=\"" + p.fileName + "\"" + charset + "\r\n";
      mail += text && !s.keepSmil ? std::string("Content-disposition: inline\r\n")
                                  : "Content-disposition: attachment; filename=\"" + p.fileName + "\"\r\n";
    }
    mail += "Content-location: " + p.fileName + "\r\n";
    if (!p.contentId.empty()) mail += "Content-ID: " + p.contentId + "\r\n";
    // Ordinary parts go straight from the PDU view into the mail without an intermediate copy.
    if (!ucs2 && !p.smil) {
      AppendData(mail, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      continue;
    }
    std::string content = ucs2 ? Utf8OfUCS2(data) : std::string(data.begin(), data.end());
    if (p.smil) {
      if (s.convertAMR) content = AmrSourcesAsWav(content);
      if (FindStringNoCase(content, "cid:") != std::string::npos) {
        WriteDebugLog(kBodyTag, "SMIL file contains cid: reference");
        // A SMIL that travels in base64 keeps its references, as it always has.
        if (!cidPairs.empty() && SelectTransferEncoding(content, false, false) != TransferEncoding::kBase64) {
          std::string rewritten = SmilWithFileNames(content, cidPairs);
          if (rewritten.size() <= content.size() + kMostSmilGrowth) {
            WriteDebugLog(kBodyTag, rewritten.size() == content.size() ? "SMIL cid: references updated in place"
                                                                       : "SMIL cid: references updated the hard way");
            content = std::move(rewritten);
          }
        }
      }
    }
    AppendData(mail, content);
  }
  // The closing delimiter is written even when every part was skipped.
  mail += "--" + boundary + "--\r\n";
}

// ---- Headers --------------------------------------------------------------------------------

std::string TokenName(const mms::MmsMessage& m, uint8_t code, std::initializer_list<std::string_view> names) {
  const mms::Header* h = m.Find(code);
  if (h == nullptr) return {};
  if (h->value.kind == mms::Value::Kind::Short) {
    const size_t index = h->value.octet - 0x80u;
    if (index < names.size()) return std::string(names.begin()[index]);
  }
  return "Unknown";
}

// "=?charset?Q?...?=" words of at most 40 octets each, folded, so every
// header line stays short; "?", "_", "=" and anything but letters and digits escaped.
std::string EncodedSubject(std::string_view charset, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t at = 0;
  const bool utf8 = TextEqualsNoCase(charset, "utf-8");
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + 40);
    while (utf8 && end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?" + std::string(charset) + "?Q?";
    for (size_t i = at; i < end; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == ' ') {
        out += '_';
      } else if (std::isalnum(c) || c == '.' || c == ',' || c == '-' || c == '!' || c == '*' || c == '+' || c == '/') {
        out += static_cast<char>(c);
      } else {
        out += '=';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    out += "?=";
    at = end;
  }
  return out;
}

std::string SubjectLine(const mms::MmsMessage& m) {
  const mms::Header* h = m.Find(kMMSSubject);
  std::optional<mms::EncodedText> subject;
  if (h != nullptr) subject = mms::EncodedTextOf(h->value);
  // An absent or empty subject is replaced by the translated name of a multimedia message.
  if (!subject || subject->text.empty()) return "Subject: " + OneLine(TranslateMultimediaMessage()) + "\r\n";
  const bool eightBit = std::any_of(subject->text.begin(), subject->text.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  std::string charset = subject->mibEnum ? std::string(GetCharsetName(subject->mibEnum)) : "";
  // An unknown charset name, or no charset with 8-bit text, is treated as utf-8.
  if (charset == kUnknownCharsetName || (charset.empty() && eightBit)) charset = "utf-8";
  if (!charset.empty() && TextEqualsNoCase(charset, kUCS2)) {
    subject->text = Utf8OfUCS2(std::vector<uint8_t>(subject->text.begin(), subject->text.end()));
    charset = "utf-8";
  }
  // A subject in utf-8 (any case) with only 7-bit bytes, or with no charset, is written plain.
  // Every other subject is encoded.
  if (!charset.empty() && (!TextEqualsNoCase(charset, "utf-8") || eightBit))
    return "Subject: " + EncodedSubject(OneLine(charset), subject->text) + "\r\n";
  return "Subject: " + OneLine(subject->text) + "\r\n";
}

}  // namespace

EMailSettings CurrentEMailSettings() {
  const CentreSettings& start = CentreStartSettings();
  EMailSettings s;
  s.domainName = pavo::DomainName();
  s.hostName = pavo::HostName();
  std::string extra = pavo::SMTPExtraHeader();
  // The literal escapes \r and \n become CR and LF, so one setting can hold several header lines;
  // any other backslash is kept. For example, the setting X-A: 1\r\nX-B: 2 yields two header
  // lines.
  for (size_t at = extra.find('\\'); at != std::string::npos && at + 1 < extra.size(); at = extra.find('\\', at + 1)) {
    if (extra[at + 1] == 'r') extra.replace(at, 2, "\r");
    else if (extra[at + 1] == 'n') extra.replace(at, 2, "\n");
  }
  s.extraHeader = extra;
  s.removePlus = start.pavo.removePlusFromEMail;
  s.enableReadReceipt = start.pavo.enableReadReceipt;
  s.keepSmil = start.pavo.eMailKeepSmil;
  s.convertAMR = start.pavo.convertEMailWAVAMR;
  return s;
}

namespace {

// Appends the mail's text to mail.
void AppendMMSMail(std::string& mail, const EMailDeliveryRequest& r, const EMailSettings& s,
                   std::vector<std::string>* addresses) {
  // The parts stay in the PDU: a mail of some hundred KB copies them once, into itself.
  const mms::Decoded decoded = mms::DecodeViewingPartData(r.pdu);
  const mms::MmsMessage& m = decoded.message;
  const std::string from = OneLine(FromAddress(r, s));
  mail += "From: " + from + "\r\n";
  WriteDebugLogF(kHeaderTag, "From: %s", from.c_str());

  std::string to, cc;
  for (const std::string& entry : r.recipients) {
    const Recipient rc = ParseRecipient(entry);
    // Every entry that is neither a phone nor display-only gets an envelope line, Bcc included.
    // These are the addresses returned to the caller.
    if (!rc.phone && rc.field != Field::DisplayTo && rc.field != Field::DisplayCc) {
      const std::string address = OneLine(rc.address);
      mail += "X-PAVOSMTP-RCPT-TO: " + address + "\r\n";
      if (addresses) addresses->push_back(address);
    }
    // Bcc entries stay out of the visible lists.
    if (rc.field == Field::Bcc) continue;
    std::string shown = OneLine(rc.address);
    // A phone entry is shown as number@domain, or as the bare number when neither a domain name
    // nor a host name is set.
    if (rc.phone) {
      shown = WithoutTypeSuffix(shown);
      if (s.removePlus && !shown.empty() && shown.front() == '+') shown.erase(0, 1);
      if (const std::string domain = DomainOr(s, ""); !domain.empty()) shown += "@" + domain;
    }
    // D-CC entries join Cc, and every other non-Bcc entry joins To.
    std::string& list = rc.field == Field::Cc || rc.field == Field::DisplayCc ? cc : to;
    list += (list.empty() ? "" : ",\r\n ") + shown;
  }
  if (!to.empty()) mail += "To: " + to + "\r\n";
  if (!cc.empty()) mail += "Cc: " + cc + "\r\n";
  mail += "X-Mms-Message-Type: m-retrieve-conf\r\nMIME-Version: 1.0\r\nX-Mms-Mms-Version: 1.0\r\n";
  mail += "Message-ID: <" + OneLine(r.messagePath) + "@" + OneLine(s.hostName.empty() ? "X" : s.hostName) + ">\r\n";
  mail += "Date: " + FormatRFC822Date() + "\r\n";
  mail += SubjectLine(m);
  if (m.Find(kMMSMessageClass))
    mail += "X-Mms-Message-Class: " + TokenName(m, kMMSMessageClass, {"Personal", "Advertisement", "Informational", "Auto"}) + "\r\n";
  if (m.Find(kMMSPriority)) mail += "X-Mms-Priority: " + TokenName(m, kMMSPriority, {"Low", "Normal", "High"}) + "\r\n";
  if (m.Find(kMMSDeliveryReport))
    mail += "X-Mms-Delivery-Report: " + TokenName(m, kMMSDeliveryReport, {"Yes", "No"}) + "\r\n";
  if (m.Find(kMMSReadReport)) mail += "X-Mms-Read-Reply: " + TokenName(m, kMMSReadReport, {"Yes", "No"}) + "\r\n";
  // Both flags are worked out even when their headers are absent, in which case they are false.
  const bool readReport = TokenName(m, kMMSReadReport, {"Yes", "No"}) == "Yes";
  const bool deliveryReport = TokenName(m, kMMSDeliveryReport, {"Yes", "No"}) == "Yes";
  // Both receipt headers depend on the setting; without it, a requested report adds no header.
  if (s.enableReadReceipt) {
    if (readReport) mail += "Return-Receipt-To: " + from + "\r\n";
    if (readReport || deliveryReport) mail += "Disposition-Notification-To: " + from + "\r\n";
  }
  if (!s.extraHeader.empty()) mail += s.extraHeader + "\r\n";

  // The boundary is 28 characters plus 8 hex digits, which fits the buffer. The body's delimiters
  // add two more dashes in front.
  char boundary[48];
  std::snprintf(boundary, sizeof boundary, "--mime-boundary-mms-message-%08X", r.messageNumber);
  // Without a content type the mail is labelled application/octet-stream, and any body that is not
  // multipart is appended raw, with no transfer encoding.
  const bool multipart = m.contentType && m.multipart;
  std::string contentType = m.contentType ? MediaName(*m.contentType) + ParameterText(*m.contentType)
                                          : std::string(media_type::kOctetStream);
  if (multipart) contentType += std::string("; boundary=\"") + boundary + "\"";
  mail += "Content-Type: " + contentType + "\r\n\r\n";
  if (!multipart) {
    mail.append(m.body.begin(), m.body.end());
    return;
  }
  AppendMultipartBody(mail, decoded, boundary, s);
}

// A thread's mail buffer is kept between mails up to this size: a fresh one
// of some hundred KB is faulted in page by page for every mail.
constexpr size_t kKeptMailBuffer = 1 << 20;

}  // namespace

std::string FormatMMSMail(const EMailDeliveryRequest& r, const EMailSettings& s, std::vector<std::string>* addresses) {
  std::string mail;
  AppendMMSMail(mail, r, s, addresses);
  return mail;
}

EMailDelivery DeliverMMSToEMail(const EMailDeliveryRequest& r) { return DeliverMMSToEMail(r, CurrentEMailSettings()); }

EMailDelivery DeliverMMSToEMail(const EMailDeliveryRequest& r, const EMailSettings& s) {
  EMailDelivery result;
  // The buffer is reused across calls on the same thread. It is cleared first, and it is freed
  // after spooling once it has grown past 1 MiB.
  thread_local std::string mail;
  mail.clear();
  AppendMMSMail(mail, r, s, &result.addresses);
  char wish[16];
  // For example, message number 255 asks for "000000FF.RFC".
  std::snprintf(wish, sizeof wish, "%08X.RFC", r.messageNumber);
  result.path = SpoolMailFile(mail, &result.ticket, wish);
  if (mail.capacity() > kKeptMailBuffer) std::string().swap(mail);
  // When the file cannot be written, spooled stays false, but the addresses are already filled in.
  if (result.path.empty()) {
    WriteDebugLogF(kHeaderTag, "Unable to create the mail file for %s", std::string(r.messagePath).c_str());
    return result;
  }
  result.spooled = true;
  WriteDebugLogF(kHeaderTag, "%s", result.path.c_str());
  // When the path has no "/", npos + 1 is 0, and the whole path becomes the file name.
  const std::string fileName = result.path.substr(result.path.rfind('/') + 1);
  const std::string_view who = r.submitter.empty() ? r.sender : r.submitter;
  const bool vasp = r.submitter.starts_with("VASP:");
  // Every address is logged and counted, but only a message that came neither by mail nor from a
  // "localsystem-" submitter is charged. "SMS:" submitters and requests without a charge function
  // are also left uncharged.
  const bool charged = !r.fromEMail && !r.submitter.starts_with("localsystem-");
  for (const std::string& address : result.addresses) {
    WriteMMSLog("MMSIN", r.clientAddress, who, address, r.messagePath, fileName, r.pdu.size());
    AddStatisticsCounter(vasp ? PavoCounterKind::kMMSInVASP : PavoCounterKind::kMMSInUser, 1);
    if (!charged) continue;
    WriteDebugLogF(kHeaderTag, "%s sending to %s", std::string(r.submitter).c_str(), address.c_str());
    if (!r.submitter.starts_with("SMS:") && r.charge) r.charge(address);
  }
  return result;
}
