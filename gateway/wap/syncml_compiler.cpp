// The SyncML compiler. The public identifier travels in the string table;
// a MetInf element switches to its page and its END switches back; text is
// OPAQUE data exactly as it stands (no entities, variables or conversion),
// which is what a synchronisation server expects back. Attributes are never
// written.
#include "gateway/wap/syncml_compiler.h"

#include <array>

#include "gateway/wap/wbxml_scan.h"
#include "shared/text/text_util.h"

namespace {

using wbxml::Compilation;
using wbxml::NamedToken;
using wbxml::Output;

// Every element end returns to kSyncMLPage through AfterEnd; only MetInf tags ask for kMetInfPage.
constexpr int kSyncMLPage = 0;
constexpr int kMetInfPage = 1;

constexpr auto kSyncMLTags = std::to_array<NamedToken>({
    {"Add", 0x05}, {"Alert", 0x06}, {"Archive", 0x07}, {"Atomic", 0x08}, {"Chal", 0x09}, {"Cmd", 0x0A},
    {"CmdID", 0x0B}, {"CmdRef", 0x0C}, {"Copy", 0x0D}, {"Cred", 0x0E}, {"Data", 0x0F}, {"Delete", 0x10},
    {"Exec", 0x11}, {"Final", 0x12}, {"Get", 0x13}, {"Item", 0x14}, {"Lang", 0x15}, {"LocName", 0x16},
    {"LocURI", 0x17}, {"Map", 0x18}, {"MapItem", 0x19}, {"Meta", 0x1A}, {"MsgID", 0x1B}, {"MsgRef", 0x1C},
    {"NoResp", 0x1D}, {"NoResults", 0x1E}, {"Put", 0x1F}, {"Replace", 0x20}, {"RespURI", 0x21},
    {"Results", 0x22}, {"Search", 0x23}, {"Sequence", 0x24}, {"SessionID", 0x25}, {"SftDel", 0x26},
    {"Source", 0x27}, {"SourceRef", 0x28}, {"Status", 0x29}, {"Sync", 0x2A}, {"SyncBody", 0x2B},
    {"SyncHdr", 0x2C}, {"SyncML", 0x2D}, {"Target", 0x2E}, {"TargetRef", 0x2F}, {"VerDTD", 0x31},
    {"VerProto", 0x32}, {"NumberOfChanges", 0x33}, {"MoreData", 0x34},
});

constexpr auto kMetInfTags = std::to_array<NamedToken>({
    {"Anchor", 0x05}, {"EMI", 0x06}, {"Format", 0x07}, {"FreeID", 0x08}, {"FreeMem", 0x09}, {"Last", 0x0A},
    {"Mark", 0x0B}, {"MaxMsgSize", 0x0C}, {"Mem", 0x0D}, {"MetInf", 0x0E}, {"Next", 0x0F}, {"NextNonce", 0x10},
    {"SharedMem", 0x11}, {"Size", 0x12}, {"Type", 0x13}, {"Version", 0x14}, {"MaxObjSize", 0x15},
});

class SyncMLDialect : public wbxml::Dialect {
 public:
  wbxml::StartTag Start(Compilation&, std::string_view name) override {
    wbxml::StartTag tag;
    // The SyncML table is tried first, and a name found in neither table gets the default tag.
    if (const auto token = wbxml::FindToken(kSyncMLTags, name)) {
      tag = {wbxml::StartTag::Kind::Token, *token, 0, kSyncMLPage};
    } else if (const auto metInf = wbxml::FindToken(kMetInfTags, name)) {
      tag = {wbxml::StartTag::Kind::Token, *metInf, 0, kMetInfPage};
    }
    return tag;
  }
  // Recognises exactly the names that Start gives a token, from either table.
  bool KnownEnd(Compilation&, std::string_view name) override {
    return wbxml::FindToken(kSyncMLTags, name) || wbxml::FindToken(kMetInfTags, name);
  }
  bool IsRoot(std::string_view name) const override { return TextEqualsNoCase(name, "SyncML"); }
  // p comes back unchanged and recognised is never set, so nothing is written for any attribute.
  size_t Attribute(Compilation&, size_t p, Output&, bool&) override { return p; }

  // Each text run becomes one OPAQUE block of its bytes as given, without conversion.
  void Text(Compilation&, std::string_view run, Output& body) override { wbxml::PutOpaque(run, body); }
  // Runs after every element end. After </Type> the page is 0 again before the next SyncML tag,
  // whatever page the MetInf element used.
  void AfterEnd(Compilation& c, Output& body) override { wbxml::SwitchCodePage(c.page(), body, kSyncMLPage); }
};

}  // namespace

size_t SyncMLCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  // A new dialect is made for each call; the unnamed parameters are not used.
  SyncMLDialect dialect;
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::SyncML), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}
