// The core every XML-to-WBXML compiler runs: input preparation (declaration,
// code page, root search), the forgiving body scan with its white-space rules
// and nesting repair, the attribute loop, and the finish (open elements
// closed, string table placed after the header). A compiler gives its element,
// attribute and text rules as a Dialect. Used by the compilers in gateway/wap/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wap/wbxml_compiler.h"
#include "gateway/wap/wbxml_strings.h"
#include "gateway/wap/wbxml_writer.h"

namespace wbxml {

inline constexpr size_t kMaxNameKept = 8192;       // characters of a tag name read
inline constexpr size_t kMaxNameLookup = 499;      // of which are compared
inline constexpr size_t kMaxOpenElementName = 79;  // a longer name is dropped like an unknown one
inline constexpr size_t kMaxTextRun = 8191;        // a longer text is encoded in several runs
inline constexpr size_t kMaxAttributeValue = 8192;
inline constexpr size_t kMaxAttributeArea = 8192;  // more makes the compiler refuse the document
inline constexpr size_t kMaxEncodingName = 99;

class Compilation;

// A row of a compiler's token table: an element, attribute or value name.
struct NamedToken {
  std::string_view name;
  uint8_t token;
};
// The token of the first row whose name equals name, ignoring case.
std::optional<uint8_t> FindToken(std::span<const NamedToken> table, std::string_view name);

// What a start tag becomes.
struct StartTag {
  enum class Kind { Dropped, Token, Literal };
  Kind kind = Kind::Dropped;
  uint8_t token = 0;           // Token: without the flags
  uint32_t literalOffset = 0;  // Literal: the name's string-table offset
  int wantedPage = -1;         // -1: whatever page is current
};

// A compiler's own rules.
class Dialect {
 public:
  virtual ~Dialect() = default;
  // The tag for a start tag's name.
  virtual StartTag Start(Compilation& c, std::string_view name) = 0;
  // Whether a closing tag of that name is one of the document's elements.
  virtual bool KnownEnd(Compilation& c, std::string_view name) = 0;
  // Whether it is a root element: closing it ends the scan.
  virtual bool IsRoot(std::string_view name) const = 0;
  // One attribute at position p of the text (inside a start tag, past white
  // space): writes what it makes into area and returns the position after
  // it, setting recognised; returns p when none is recognised there.
  virtual size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) = 0;
  // Element text, or a CDATA section's content, inside an open element.
  virtual void Text(Compilation& c, std::string_view run, Output& body);
  // After the END of an element that leaves others open.
  virtual void AfterEnd(Compilation&, Output&) {}
  // Whether a start tag whose own end tag follows it, with nothing but
  // blanks between, is written as an empty element and the end tag taken.
  virtual bool JoinsEmptyPair() const { return false; }
};

// The dialect of one tag table on the current page, attributes skipped:
// compilers add their attribute and text rules to it. Closing one of the
// root names ends the scan (with none, only closing the outermost element
// does).
class TableDialect : public Dialect {
 public:
  TableDialect(std::span<const NamedToken> tags, std::span<const std::string_view> roots)
      : tags_(tags), roots_(roots) {}
  StartTag Start(Compilation& c, std::string_view name) override;
  bool KnownEnd(Compilation& c, std::string_view name) override;
  bool IsRoot(std::string_view name) const override;
  size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) override;

 private:
  std::span<const NamedToken> tags_;
  std::span<const std::string_view> roots_;
};

class Compilation {
 public:
  Compilation(const WBXMLCompilerInfo& info, std::string_view xml, std::span<uint8_t> out, size_t& length,
              bool inputIsUTF8, int* inputCodePage);
  // The declaration's code page and the root; false when the root is absent.
  [[nodiscard]] bool Prepare();
  void Scan(Dialect& dialect);
  // Closes what is open and writes the document; the compiler's result.
  size_t Finish();

  const WBXMLCompilerInfo& info() const { return info_; }
  std::string_view text() const { return text_; }
  TextSource source() const { return source_; }
  StringTable& table() { return table_; }
  int& page() { return page_; }
  // Where the scan starts (the root's "<"), once prepared.
  size_t rootPosition() const { return rootPosition_; }
  // The name of the innermost open element; empty when none is open.
  std::string_view innermost() const { return open_.empty() ? std::string_view() : open_.back(); }

 private:
  enum class After { Text, StartTag, EndTag, Skipped };
  size_t SkipWhiteSpace(After after, size_t p) const;
  size_t SkipAtOrBelowBlank(size_t p) const;
  size_t AfterNextGreaterThan(size_t p) const;
  After Tag(Dialect& d);
  After StartTagAt(Dialect& d, size_t nameStart);
  After EndTagAt(Dialect& d, size_t nameStart);
  After CData(size_t contentStart);
  After Declaration(size_t p);
  After TextRun();
  size_t AfterOwnEndTag(size_t p, std::string_view name) const;
  void EncodeText(std::string_view run);
  void Close(std::string_view name, bool root);
  void PutEnd();

  const WBXMLCompilerInfo& info_;
  std::string_view text_;
  std::span<uint8_t> out_;
  size_t& length_;
  int* inputCodePage_;
  TextSource source_;
  StringTable table_;
  Output body_;
  Dialect* dialect_ = nullptr;  // set by Scan
  std::vector<std::string> open_;  // innermost last
  size_t pos_ = 0;
  size_t rootPosition_ = 0;
  int page_ = 0;
  bool ended_ = false;
  bool refused_ = false;
  bool wroteElement_ = false;
};

// The value of an attribute at its "=" (quoted with " or ', or bare up to a
// quote, ">" or "/"); at most kMaxAttributeValue characters are kept. The
// position after the value.
size_t ReadAttributeValue(std::string_view text, size_t p, std::string& value);

// An attribute whose name the text at p begins with (case-insensitive); the
// value when "=" follows the name and its blanks.
struct MatchedAttribute {
  size_t next = 0;
  bool hasValue = false;
  std::string value;
};
std::optional<MatchedAttribute> MatchAttribute(std::string_view text, size_t p, std::string_view name);

// Runs one compiler: prepare, scan, finish.
size_t Compile(const WBXMLCompilerInfo& info, Dialect& dialect, std::string_view xml, std::span<uint8_t> out,
               size_t& length, bool inputIsUTF8, int* inputCodePage);

}  // namespace wbxml
