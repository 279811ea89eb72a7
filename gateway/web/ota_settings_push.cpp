// Settings pushes (see ota_settings_push.h): the kinds' compilers, content
// types, ports and log kinds; the private temporary document; the PDU with
// its optional MAC; the XML settings request.
#include "gateway/web/ota_settings_push.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/wsp_numbers.h"
#include "gateway/wap/oma_content_compilers.h"
#include "gateway/wap/ota_settings_compilers.h"
#include "gateway/wap/provisioning_compiler.h"
#include "gateway/wap/push_content_compilers.h"
#include "gateway/wap/syncml_compiler.h"
#include "gateway/wap/wap_push_pdu.h"
#include "gateway/wap/wbxml_compiler.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/wap_push_routes.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/frame/trace_log.h"
#include "shared/http/form_rows.h"
#include "shared/mms/wap_push_headers.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// Tag under which this code writes its debug log lines.
constexpr const char* kTag = "OTASettings";
// Longest text accepted for the "OTA" row and for the four rows that name a stored document.
constexpr size_t kNameChars = 1023;

// X(member, "Name", maxChars, Rule): the document's name or text, and how
// its push is secured and flagged.
#define OTA_PUSH_ROWS(X)                                       \
  X(ota, "OTA", kNameChars, Text)                              \
  X(bookmark, "OTABookmark", kNameChars, Given)                \
  X(syncML, "OTASyncML", kNameChars, Given)                    \
  X(otaOMA, "OTAOMA", kNameChars, Given)                       \
  X(omaOTA, "OMAOTA", kNameChars, Given)                       \
  X(posted, "OTAXMLSettings", 65535, Text)                     \
  X(pin, "OTAPIN", 149, Text)                                  \
  X(pinKind, "OTAPINTYPE", 19, Text)                           \
  X(initiator, "WAPPushInitiatorURI", 249, Text)               \
  X(flag, "WAPPushFlag", 49, Text)
// Builds OtaPushRows from the rows above, filled by OtaPushRows::Read from the request form. The
// name rows are read through their present and value members, and the other rows are read as plain
// text.
FORM_ROWS(OtaPushRows, OTA_PUSH_ROWS);
// Upper bound on what ReadOpenFile reads back, both for stored documents and for the temporary
// copy.
constexpr size_t kStoredLimit = 1024 * 1024;  // far beyond what a push can carry
// Default limit on the hex characters of the whole PDU, at two characters per octet, so 65534
// characters is 32767 octets.
constexpr size_t kXMLPushChars = 65534;
// Tighter limit for generated settings: 4095 hex characters, or 2047 whole octets.
constexpr size_t kGeneratedPushChars = 4095;
// Datagram size handed to every settings push job.
constexpr size_t kSettingsDatagram = 8000;

// What a kind needs for its push: the compiler, whether the compiler gets its input as UTF-8, the
// ports for the job and the log kind.
struct KindInfo {
  WBXMLCompiler compiler;
  bool utf8Input;
  uint16_t destinationPort, sourcePort;
  const char* logKind;
};

// Indexed by OTADocument.
constexpr std::array<KindInfo, 12> kKinds = {{
    {&OTACompile, false, 49999, 49154, "WAPOTA"},
    {&OTASyncMLCompile, false, 49996, 49154, "WAPOTASyncML"},
    {&OTAWVCompile, false, 49997, 9200, "WAPOTA"},
    {&PushSICompile, true, 2948, 9200, "WAPOTA"},
    {&PushSLCompile, true, 2948, 9200, "WAPOTA"},
    {&PushCOCompile, true, 2948, 9200, "WAPOTA"},
    {&OTAOMACompile, false, 2948, 9200, "OMAOTA"},
    {&OMADRMCompile, false, 2948, 9200, "WAPOTA"},
    {&OMAROAPCompile, false, 2948, 9200, "WAPOTA"},
    {&OMAEMNCompile, false, 2948, 9200, "WAPOTA"},
    {&SyncMLCompile, false, 2948, 9200, "WAPOTA"},
    {&NokiaPoCCompile, false, 49997, 49997, "WAPOTA"},
}};

// Indexes kKinds by the enum's value, so the rows of kKinds must stay in the same order as
// OTADocument's enumerators.
const KindInfo& Info(OTADocument d) { return kKinds[static_cast<size_t>(d)]; }

// Writes the octets of a type text in hex, followed by a terminating "00" octet.
std::string TypeHex(std::string_view type) { return UpperHex(type) + "00"; }

// The content type and extra headers; secured: the form that the MAC parameters follow.
std::string ContentTypeHex(OTADocument d, bool secured) {
  // Browser and PoC give no text here: CompileAndPush builds the browser header itself and gives
  // PoC no headers at all.
  switch (d) {
    case OTADocument::SI: return "03AE81EA";
    case OTADocument::SL: return "B0";
    case OTADocument::CO: return "B2";
    // The secured form is a prefix only: AppendSecurity appends the MAC parameters after it.
    case OTADocument::OMA: return secured ? "1F2DB6" : "B6";
    case OTADocument::SyncSettings: return secured ? "1F3102020B81EA" : "0502020B81EA";
    case OTADocument::WV:
      return (secured ? "1F56" : "1F2A") + TypeHex("application/x-vnd.wv.csp-prov.ota+wbxml") + "81EA";
    case OTADocument::DRM: return "CBAF88";
    case OTADocument::ROAP: return "03020316AF88";
    case OTADocument::EMN: return TypeHex(media_type::kEmnWbxml) + "AF89";
    case OTADocument::SyncML: return TypeHex("application/vnd.syncml+wbxml") + "AF85";
    case OTADocument::Browser:
    case OTADocument::PoC: break;
  }
  return {};
}

// Only these three kinds have a secured form in ContentTypeHex, so a PIN is ignored for every
// other kind.
bool Securable(OTADocument d) {
  return d == OTADocument::OMA || d == OTADocument::SyncSettings || d == OTADocument::WV;
}

// Opening-tag texts that identify a kind. Unused slots of forms stay empty and are skipped.
struct RootText {
  OTADocument document;
  std::array<std::string_view, 4> forms;
};

// FindOTARoot returns the first row with a match, so order matters: text containing
// "<CHARACTERISTIC-LIST>" is browser settings even if it also holds "<si>".
constexpr std::array<RootText, 11> kRoots = {{
    {OTADocument::Browser, {"<CHARACTERISTIC-LIST>"}},
    {OTADocument::SyncSettings, {"<SyncSettings>"}},
    {OTADocument::WV, {"<WVSettings>"}},
    {OTADocument::SI, {"<si>"}},
    {OTADocument::SL, {"<sl>", "<sl "}},
    {OTADocument::CO, {"<co>", "<co "}},
    {OTADocument::OMA, {"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "}},
    {OTADocument::DRM, {"<o-ex:rights>", "<o-ex:rights"}},
    {OTADocument::ROAP, {"<roap:roapTrigger>", "<roap:roapTrigger"}},
    {OTADocument::EMN, {"<emn>", "<emn"}},
    {OTADocument::SyncML, {"<SyncML>", "<SyncML "}},
}};

// Flags of the kinds a request names, by OTADocument; browser settings is the kind of no flag.
class KindFlags {
 public:
  // Browser gets no bit, so First falls back to it when nothing is set. Set only ORs, so a name
  // row and a root can both leave their kind set.
  void Set(OTADocument d) {
    if (d != OTADocument::Browser) bits_ |= 1u << static_cast<unsigned>(d);
  }
  // The shift binds tighter than the mask, so this reads bit d of bits_.
  bool Has(OTADocument d) const { return (bits_ >> static_cast<unsigned>(d) & 1u) != 0; }
  // The first set in order, else browser settings.
  template <size_t N>
  OTADocument First(const std::array<OTADocument, N>& order) const {
    for (OTADocument d : order) {
      if (Has(d)) return d;
    }
    return OTADocument::Browser;
  }

 private:
  // One bit per OTADocument value, so every enumerator must be smaller than the width of unsigned.
  unsigned bits_ = 0;
};

// Chooses which flagged kind is compiled when several are set. Browser is not listed and comes
// only as the fallback.
constexpr std::array<OTADocument, 11> kCompileOrder = {
    OTADocument::SI,  OTADocument::SL,   OTADocument::CO,  OTADocument::OMA,    OTADocument::SyncSettings,
    OTADocument::WV,  OTADocument::DRM,  OTADocument::ROAP, OTADocument::EMN,   OTADocument::SyncML,
    OTADocument::PoC};
// Header choice uses a different order from compilation. With OMA and SyncML both flagged, OMA is
// compiled because it comes first in kCompileOrder, while SyncML's headers are used because it
// comes first here.
constexpr std::array<OTADocument, 10> kHeaderOrder = {
    OTADocument::SI,     OTADocument::SL,  OTADocument::CO,           OTADocument::DRM, OTADocument::ROAP,
    OTADocument::EMN,    OTADocument::SyncML, OTADocument::OMA, OTADocument::SyncSettings, OTADocument::WV};

// How the document is compiled and pushed.
struct Plan {
  // compile selects the compiler, ports and default log kind, and header selects the content-type
  // headers. The two may differ.
  OTADocument compile = OTADocument::Browser;
  OTADocument header = OTADocument::Browser;
  // Only read when header is Browser, where it picks the bookmarks type over the settings type.
  bool bookmark = false;
  const char* logKind = nullptr;  // the compiled kind's when null
  // Heading of the error page sent when the compiler yields no octets.
  std::string_view invalidFormatTitle;
  // Compared against the full hex PDU, headers included.
  size_t mostChars = kXMLPushChars;
  bool secured = true;  // the kind may carry a MAC when "OTAPIN" is given
};

// Answers 400 with the title as page title and "Error: " plus the title as heading.
void SendInvalidFormat(WebRequestContext& context, std::string_view title) {
  SendErrorPageWithHeading(context, HttpStatus::kBadRequest, title, "Error: " + std::string(title), "");
}

// Answers 400 with a fixed heading and the given path or missing-root text as detail.
void SendNotFound(WebRequestContext& context, std::string_view text) {
  SendErrorPageWithHeading(context, HttpStatus::kBadRequest, "OTA File Not Found", "Error: OTA File Not Found:", text);
}

// The MAC parameters for the PIN; false when the request was answered.
bool AppendSecurity(WebRequestContext& context, std::string_view pin, std::string_view pinKind,
                    std::span<const uint8_t> body, std::string& contentType) {
  // For the two network PIN kinds, the PIN up to its first ':' (the whole PIN when it has none)
  // must be accepted by EncodeIMSIKey before anything else is tried.
  const bool network = TextEqualsNoCase(pinKind, "NETWPIN") || TextEqualsNoCase(pinKind, "USERNETWPIN");
  std::vector<uint8_t> key;
  if (network && !EncodeIMSIKey(pin.substr(0, pin.find(':')), key)) {
    SendInvalidParameter(context, "Invalid OTAPIN (IMSI digits expected)");
    return false;
  }
  std::vector<uint8_t> security;
  // EncodePushSecurity reports failure as non-empty error text. On success its octets are appended
  // in hex to the content type.
  if (const std::string error = EncodePushSecurity(pin, pinKind, body, security); !error.empty()) {
    SendRequestFailed(context, error);
    return false;
  }
  contentType += UpperHex(security);
  return true;
}

// Compiles the document and sends its push; answers itself on refusal.
void CompileAndPush(WebRequestContext& context, SubmitParameters& p, const std::string& text, const Plan& plan) {
  // Ports and default log kind follow the compiled kind even when the headers come from another
  // kind.
  const KindInfo& kind = Info(plan.compile);
  // The buffer holds twice the text's length plus 2 octets, for example 202 octets for 100
  // characters. The compiler returns the count it used, and a count of zero means it refused the
  // text.
  std::vector<uint8_t> wbxml(text.size() * 2 + 2);
  size_t length = 0;
  wbxml.resize(kind.compiler(text, wbxml, length, kind.utf8Input, true, {}, nullptr));
  if (wbxml.empty()) {
    SendInvalidFormat(context, plan.invalidFormatTitle);
    return;
  }

  std::string hex;
  // Taken for every push. It is the PDU's leading octet for non-PoC pushes and the job's reference
  // for PoC.
  const uint8_t tid = NextConcatReference();
  if (plan.header != OTADocument::PoC) {
    char head[5];
    // A uint8_t always gives two hex digits, so for example 0x1A gives "1A06", which fits the
    // 5-character buffer together with its terminator.
    std::snprintf(head, sizeof head, "%02X06", tid);
    hex = head;
  }
  if (plan.header == OTADocument::Browser) {
    hex += plan.bookmark ? "2D1F2B" + TypeHex("application/x-wap-prov.browser-bookmarks") + "81EA"
                         : "2C1F2A" + TypeHex("application/x-wap-prov.browser-settings") + "81EA";
  } else if (plan.header != OTADocument::PoC) {
    // Read again here because the PIN, its kind, the initiator and the flag only matter for kinds
    // with headers.
    const OtaPushRows rows = OtaPushRows::Read(context.form());
    // A MAC is added only when the plan allows it, the kind has a secured form and "OTAPIN" is
    // non-empty.
    const bool secured = plan.secured && Securable(plan.header) && !rows.pin.empty();
    std::string contentType = ContentTypeHex(plan.header, secured);
    // AppendSecurity has already answered the request, so nothing more may be sent.
    if (secured && !AppendSecurity(context, rows.pin, rows.pinKind, wbxml, contentType)) return;
    AppendWAPPushHeaders(hex, contentType, rows.initiator, rows.flag);
  }
  hex += UpperHex(wbxml);
  // A cut document is garbage on the phone: refuse it whole.
  if (hex.size() > plan.mostChars) {
    SendRequestFailed(context, "Settings data is too large (" + std::to_string(hex.size()) + " > " +
                                   std::to_string(plan.mostChars) + " characters)");
    return;
  }

  WAPPushJob job;
  job.pduHex = std::move(hex);
  // The plan's log kind, when set, overrides the compiled kind's.
  job.logKind = plan.logKind != nullptr ? plan.logKind : kind.logKind;
  job.destinationPort = kind.destinationPort;
  job.sourcePort = kind.sourcePort;
  // Only PoC pushes carry the transaction number as reference; all others get -1.
  job.reference = plan.header == OTADocument::PoC ? tid : -1;
  job.datagramOctets = kSettingsDatagram;
  SendWAPPush(context, p, job);
}

// The document as a private temporary file "%08X.TMP" in TEMP, read back
// through its descriptor. The file has no name unless DebugXmlSettings keeps
// it, so nothing is left behind, not even by a crash. False when it could not
// be made; path names it either way.
bool ThroughTemporaryFile(const std::string& text, std::string& readBack, std::string& path) {
  // Temporary copies live under the private data directory, which is kept apart from the "OTA"
  // folder of stored documents.
  const std::string folder = GetPrivateDataDirectory() + "TEMP/";
  (void)::mkdir(folder.c_str(), 0775);  // a failure shows as the draft not made
  char name[16];
  // Eight uppercase hex digits, so an ID of 0x2F gives "0000002F.TMP", which is 12 characters and
  // fits the 16-character buffer.
  std::snprintf(name, sizeof name, "%08X.TMP", NextUniqueID());
  path = folder + name;
  FileDraft draft;
  // The draft is opened with mode 0600. A failure in opening or writing is logged with errno and
  // the caller answers with the path.
  if (!draft.Open(path, 0600) || !draft.Write(text)) {
    WriteDebugLogF(kTag, "Cannot create temporary file %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // Keeping the file only happens with debugXmlSettings on, and a failed link is only logged, so
  // the push still goes ahead.
  if (TarskStartSettings().debugXmlSettings && !draft.LinkAs(path)) {
    WriteDebugLogF(kTag, "Cannot keep %s: %s", path.c_str(), std::strerror(errno));
  }
  // The text used for the push is what was read back through the descriptor, up to kStoredLimit,
  // not the caller's string.
  return ReadOpenFile(draft.fd(), readBack, kStoredLimit);
}

// A stored name that could leave the "OTA" folder or hide in a control character.
bool IsPlainStoredName(std::string_view name) {
  // Separators and any ".." substring are refused, so "a..b" is rejected as well as "../x".
  if (name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // Control characters below 0x20 and DEL are refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The stored document: the name as given, else with ".BM" or ".OTA".
bool ReadStored(const std::string& name, bool bookmark, std::string& text, std::string& path) {
  // The path is set before the checks so that the not-found page can show it even for an empty or
  // refused name.
  path = GetProgramDataDirectory() + "OTA/" + name;
  if (name.empty() || !IsPlainStoredName(name)) return false;
  // The suffix is tried only when the plain name does not exist. Any other open failure ends the
  // read. For example, "net" without bookmark tries "OTA/net" and then "OTA/net.OTA".
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd && errno == ENOENT) {
    path += bookmark ? ".BM" : ".OTA";
    fd = OpenRegularFile(path, O_RDONLY);
  }
  // Fails when neither open succeeded or the read failed.
  return fd && ReadOpenFile(fd.get(), text, kStoredLimit);
}

}  // namespace

// Matching is a case-sensitive substring search anywhere in the text, not a parse. PoC is
// considered only when no kRoots row matched and all three texts occur.
std::optional<OTADocument> FindOTARoot(std::string_view text) {
  for (const RootText& r : kRoots) {
    for (std::string_view form : r.forms) {
      if (!form.empty() && text.find(form) != std::string_view::npos) return r.document;
    }
  }
  if (text.find("<characteristic") != std::string_view::npos && text.find("APPID") != std::string_view::npos &&
      text.find("w-nokia-poc-group") != std::string_view::npos) {
    return OTADocument::PoC;
  }
  return std::nullopt;
}

// A non-empty "OTA" row wins. Otherwise the first present row among bookmark, SyncML, OTAOMA and
// OMAOTA gives the name, and it also marks a bookmark or sets a kind flag.
void OTASettingsSubmission(WebRequestContext& context, SubmitParameters& parameters) {
  try {
    KindFlags flags;
    bool bookmark = false;
    const OtaPushRows rows = OtaPushRows::Read(context.form());
    std::string name = rows.ota;
    if (name.empty()) {
      if (rows.bookmark.present) {
        name = rows.bookmark.value;
        bookmark = true;
      } else if (rows.syncML.present) {
        name = rows.syncML.value;
        flags.Set(OTADocument::SyncSettings);
      } else if (rows.otaOMA.present) {
        name = rows.otaOMA.value;
        flags.Set(OTADocument::OMA);
      } else if (rows.omaOTA.present) {
        name = rows.omaOTA.value;
        flags.Set(OTADocument::OMA);
      }
    }

    std::string text;
    std::string path;
    // A POST takes its document from "OTAXMLSettings" when that row is non-empty, else from the
    // raw request body.
    if (context.post) {
      std::string posted = rows.posted;
      const bool field = !posted.empty();
      if (!field) posted = std::string(context.request->Body());
      // A posted document must have a known root, and the not-found text differs depending on
      // whether it came from the row or the body.
      const std::optional<OTADocument> root = FindOTARoot(posted);
      if (!root) {
        SendNotFound(context, field ? "<CHARACTERISTIC-LIST> or <SyncSettings> or <wap-provisioningdoc> or <si> or <sl> "
                                      "or <o-ex:rights>header missing in POST data"
                                    : "<CHARACTERISTIC-LIST> or <SyncSettings> or <wap-provisioningdoc> or "
                                      "<o-ex:rights> or <emn> or <si> or <sl> header missing in POST data");
        return;
      }
      flags.Set(*root);
      // The posted text goes through the temporary file, and from here on the read-back copy is
      // used.
      if (!ThroughTemporaryFile(posted, text, path)) {
        SendNotFound(context, path);
        return;
      }
    } else if (!ReadStored(name, bookmark, text, path)) {
      SendNotFound(context, path);
      return;
    }
    // A stored file with no known root keeps the flags the names gave.
    if (const std::optional<OTADocument> root = FindOTARoot(text)) flags.Set(*root);

    Plan plan;
    plan.compile = flags.First(kCompileOrder);
    // PoC and browser settings use their own header forms. Any other compiled kind takes its
    // headers from the first flagged kind in kHeaderOrder.
    plan.header = plan.compile == OTADocument::PoC ? OTADocument::PoC
                  : plan.compile == OTADocument::Browser ? OTADocument::Browser
                                                         : flags.First(kHeaderOrder);
    plan.bookmark = bookmark;
    plan.invalidFormatTitle = "Invalid Format for OTA File";
    CompileAndPush(context, parameters, text, plan);
  } catch (const std::bad_alloc&) {
    context.submitInfo.clear();
    SendInvalidFormat(context, "Invalid Format for OTA File");
  }
}

// The generator's XML always passes through the temporary file first, so a view-only request
// returns exactly what would be compiled.
void PushGeneratedSettings(WebRequestContext& context, SubmitParameters& parameters, const OTAGeneratedJob& job) {
  try {
    std::string text;
    std::string path;
    if (!ThroughTemporaryFile(job.document, text, path)) {
      SendInternalError(context, "Error creating temporary server file");
      return;
    }
    // View-only answers 200 with the XML itself as an uncached application/xml body, and does not
    // push.
    if (parameters.viewOnly) {
      HttpAnswer& answer = context.Answer(HttpStatus::kOk).Header("Content-type", "application/xml").NoCache();
      answer.Header("Content-Length", std::to_string(text.size())).body = text;
      return;
    }
    Plan plan;
    // Generated settings compile and are headed as one kind, and their ports come from job.kind.
    plan.compile = plan.header = job.kind;
    plan.logKind = job.logKind;
    plan.invalidFormatTitle = job.invalidFormatTitle;
    // Generated pushes use the 4095-character limit, not the default one.
    plan.mostChars = kGeneratedPushChars;
    // The generator decides whether a PIN may secure its push.
    plan.secured = job.secured;
    CompileAndPush(context, parameters, text, plan);
  } catch (const std::bad_alloc&) {
    // Same handling as in OTASettingsSubmission, but the page uses the generator's own
    // invalid-format title.
    context.submitInfo.clear();
    SendInvalidFormat(context, job.invalidFormatTitle);
  }
}
