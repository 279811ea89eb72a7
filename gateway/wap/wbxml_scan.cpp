// The compiler core. The XML text is only read, through string_view
// positions that never pass its end; everything written goes through bounded
// writers. Three rules keep the output a whole document: every END closes an
// element that was opened, the scan ends when the outermost element is closed,
// and text outside any element is not written.
#include "gateway/wap/wbxml_scan.h"

#include <algorithm>

#include "shared/encoding/code_pages.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace wbxml {
namespace {

// At-or-below includes the space and below excludes it; SkipWhiteSpace uses the difference to tell
// control characters, always layout, from spaces that may start text.
bool AtOrBelowBlank(char c) { return static_cast<uint8_t>(c) <= 0x20; }
bool BelowBlank(char c) { return static_cast<uint8_t>(c) < 0x20; }

}  // namespace

// Returns the first row whose name equals the given one without regard to case, or nullopt.
std::optional<uint8_t> FindToken(std::span<const NamedToken> table, std::string_view name) {
  for (const NamedToken& row : table)
    if (TextEqualsNoCase(name, row.name)) return row.token;
  return std::nullopt;
}

StartTag TableDialect::Start(Compilation&, std::string_view name) {
  StartTag tag;
  if (const auto token = FindToken(tags_, name)) {
    tag.kind = StartTag::Kind::Token;
    tag.token = *token;
  }
  return tag;
}

// Only names in the tag table close elements; the end tag of any other name is passed over.
bool TableDialect::KnownEnd(Compilation&, std::string_view name) { return FindToken(tags_, name).has_value(); }

bool TableDialect::IsRoot(std::string_view name) const {
  for (std::string_view root : roots_)
    if (TextEqualsNoCase(name, root)) return true;
  return false;
}

// Returning p unchanged means nothing was taken, so StartTagAt steps over one character or one
// quoted string.
size_t TableDialect::Attribute(Compilation&, size_t p, Output&, bool&) { return p; }

void Dialect::Text(Compilation& c, std::string_view run, Output& body) {
  EncodeWBXMLText(run, c.table(), c.source(), body);
}

// The text stops at its first NUL, and body_ is given out's size as its bound. length is 0 until
// Finish sets it.
Compilation::Compilation(const WBXMLCompilerInfo& info, std::string_view xml, std::span<uint8_t> out,
                         size_t& length, bool inputIsUTF8, int* inputCodePage)
    : info_(info),
      text_(xml.substr(0, xml.find('\0'))),
      out_(out),
      length_(length),
      inputCodePage_(inputCodePage),
      body_(out.size()) {
  source_.utf8 = inputIsUTF8;
  length_ = 0;
}

bool Compilation::Prepare() {
  if (const size_t start = text_.find("<?xml"); start != std::string_view::npos) {
    if (const size_t end = text_.find('>', start); end != std::string_view::npos) {
      const std::string_view declaration = text_.substr(start, end - start);
      if (const size_t at = FindStringNoCase(declaration, "encoding"); at != std::string_view::npos) {
        size_t p = at + 8;
        while (p < declaration.size() && declaration[p] == ' ') ++p;
        if (p < declaration.size() && declaration[p] == '=') ++p;
        while (p < declaration.size() && declaration[p] == ' ') ++p;
        const bool quoted = p < declaration.size() && declaration[p] == '"';
        if (quoted) ++p;
        size_t q = p;
        while (q < declaration.size() && q - p < kMaxEncodingName && !BelowBlank(declaration[q]) &&
               declaration[q] != '"' && (quoted || declaration[q] != ' '))
          ++q;
        if (q > p) source_.codePage = CharsetToCodePage(declaration.substr(p, q - p));
      }
      // "UTF-8" anywhere in the declaration, even outside the encoding, marks the input as UTF-8.
      if (FindStringNoCase(declaration, "UTF-8") != std::string_view::npos) source_.utf8 = true;
    }
  }
  if (inputCodePage_ != nullptr) *inputCodePage_ = source_.utf8 ? -1 : static_cast<int>(source_.codePage);
  // Scanning starts at the root's first case-sensitive occurrence, so the declaration and anything
  // before the root are never compiled.
  size_t root = text_.find(info_.root);
  if (root == std::string_view::npos && !info_.alternateRoot.empty()) root = text_.find(info_.alternateRoot);
  if (root == std::string_view::npos) return false;
  rootPosition_ = pos_ = root;
  // The entry lands at offset 0, which is the offset Finish writes after a public id of 0.
  if (!info_.tablePublicId.empty()) (void)table_.Add(info_.tablePublicId);  // always fits an empty table
  return true;
}

// Each pass skips blanks as the previous construct allows, then handles a tag or a text run. The
// loop ends when the outermost element closes, attributes overflow or the text runs out.
void Compilation::Scan(Dialect& dialect) {
  dialect_ = &dialect;
  After after = After::Text;
  while (!ended_ && !refused_) {
    pos_ = SkipWhiteSpace(after, pos_);
    if (pos_ >= text_.size()) break;
    after = text_[pos_] == '<' ? Tag(dialect) : TextRun();
  }
}

// After a start tag all blanks go. After an end tag they go if a control character leads or a tag
// follows, so "</a>  x" keeps "  x" as text. After a skipped construct only a leading control
// character skips them.
size_t Compilation::SkipWhiteSpace(After after, size_t p) const {
  if (p >= text_.size() || !AtOrBelowBlank(text_[p])) return p;
  switch (after) {
    case After::StartTag:
      return SkipAtOrBelowBlank(p);
    case After::EndTag: {
      if (BelowBlank(text_[p])) return SkipAtOrBelowBlank(p);
      // Blanks before the next tag are layout; before text they are its start.
      const size_t q = SkipAtOrBelowBlank(p);
      return q >= text_.size() || text_[q] == '<' ? q : p;
    }
    case After::Skipped:
      return BelowBlank(text_[p]) ? SkipAtOrBelowBlank(p) : p;
    case After::Text:
      return p;
  }
  return p;
}

size_t Compilation::SkipAtOrBelowBlank(size_t p) const {
  while (p < text_.size() && AtOrBelowBlank(text_[p])) ++p;
  return p;
}

size_t Compilation::AfterNextGreaterThan(size_t p) const {
  const size_t gt = text_.find('>', p);
  return gt == std::string_view::npos ? text_.size() : gt + 1;
}

// CDATA must follow the "<" directly, while blanks may stand before "!", "/" or a start tag's
// name.
Compilation::After Compilation::Tag(Dialect& d) {
  const size_t afterLess = pos_ + 1;
  if (TextStartsWithNoCase(text_.substr(afterLess), "![CDATA[")) return CData(afterLess + 8);
  const size_t p = SkipAtOrBelowBlank(afterLess);
  if (p < text_.size() && text_[p] == '!') return Declaration(p + 1);
  if (p < text_.size() && text_[p] == '/') return EndTagAt(d, p + 1);
  return StartTagAt(d, p);
}

Compilation::After Compilation::StartTagAt(Dialect& d, size_t nameStart) {
  size_t p = nameStart;
  while (p < text_.size() && text_[p] != '/' && text_[p] != '>' && !AtOrBelowBlank(text_[p])) ++p;
  const std::string_view name =
      text_.substr(nameStart, std::min({p - nameStart, kMaxNameKept, kMaxNameLookup}));
  const StartTag tag = d.Start(*this, name);
  // A dropped tag writes nothing, is skipped up to its ">" with its attributes, and is not pushed
  // on the open stack.
  if (tag.kind == StartTag::Kind::Dropped) {
    pos_ = AfterNextGreaterThan(p);
    return After::Skipped;
  }
  // The tag's page switch stands before its token, ahead of what the
  // attributes switch.
  Output head(16);
  if (tag.wantedPage >= 0) SwitchCodePage(page_, head, tag.wantedPage);
  // Attributes go to their own bounded area first, so an overflow refuses the compilation before
  // any of the tag reaches body_.
  Output area(kMaxAttributeArea);
  bool recognised = false;
  bool empty = false;
  while (true) {
    p = SkipAtOrBelowBlank(p);
    if (p >= text_.size()) break;
    const char c = text_[p];
    if (c == '>') {
      ++p;
      break;
    }
    if (c == '/') {
      empty = true;
      ++p;
      continue;
    }
    bool known = false;
    const size_t next = d.Attribute(*this, p, area, known);
    recognised = recognised || known;
    // Whatever the dialect did not take is stepped over: a quoted string whole, to its closing
    // quote or the end; anything else, one character.
    if (next != p) {
      p = next;
    } else if (c == '"' || c == '\'') {
      const size_t close = text_.find(c, p + 1);
      p = close == std::string_view::npos ? text_.size() : close + 1;
    } else {
      ++p;
    }
  }
  // With JoinsEmptyPair, "<a></a>" or "<a> </ a >" becomes one element without content, and its
  // end tag is consumed here.
  if (!empty && d.JoinsEmptyPair()) {
    if (const size_t q = AfterOwnEndTag(p, name); q != std::string_view::npos) {
      empty = true;
      p = q;
    }
  }
  pos_ = p;
  if (area.overflowed()) {
    refused_ = true;
    return After::StartTag;
  }
  // The attribute list and its END are written only when the dialect recognised an attribute and
  // wrote something; otherwise the attribute bit stays off.
  const bool withAttributes = recognised && !area.empty();
  const uint8_t flags = static_cast<uint8_t>((withAttributes ? kHasAttributes : 0) | (empty ? 0 : kHasContent));
  body_.Append(head);
  if (tag.kind == StartTag::Kind::Literal) {
    body_.Put(static_cast<uint8_t>(kLiteral | flags));
    body_.PutUintvar(tag.literalOffset);
  } else {
    body_.Put(static_cast<uint8_t>(tag.token | flags));
  }
  if (withAttributes) {
    body_.Append(area);
    body_.Put(kEnd);
  }
  wroteElement_ = true;
  // Only an element with content is pushed. An empty element with nothing open is the whole
  // document and ends the scan.
  if (!empty) open_.emplace_back(name);
  else if (open_.empty()) ended_ = true;
  return After::StartTag;
}

// The position after "</name>" when only blanks stand between p and it
// (blanks also around the name); npos otherwise.
size_t Compilation::AfterOwnEndTag(size_t p, std::string_view name) const {
  p = SkipAtOrBelowBlank(p);
  if (p >= text_.size() || text_[p] != '<') return std::string_view::npos;
  p = SkipAtOrBelowBlank(p + 1);
  if (p >= text_.size() || text_[p] != '/') return std::string_view::npos;
  p = SkipAtOrBelowBlank(p + 1);
  if (!TextStartsWithNoCase(text_.substr(p), name)) return std::string_view::npos;
  p = SkipAtOrBelowBlank(p + name.size());
  if (p >= text_.size() || text_[p] != '>') return std::string_view::npos;
  return p + 1;
}

// The scan moves past the next ">" whether or not the name is known.
Compilation::After Compilation::EndTagAt(Dialect& d, size_t nameStart) {
  size_t p = nameStart;
  while (p < text_.size() && text_[p] != '>' && !AtOrBelowBlank(text_[p])) ++p;
  const std::string_view name = text_.substr(nameStart, std::min(p - nameStart, kMaxNameLookup));
  if (d.KnownEnd(*this, name)) Close(name, d.IsRoot(name));
  pos_ = AfterNextGreaterThan(p);
  return After::EndTag;
}

// One END per element taken off the stack: down to the innermost element of
// that name, or all of them for the root or a name that is not open.
void Compilation::Close(std::string_view name, bool root) {
  // With a, b and c open, "</b>" keeps one entry and writes two ENDs, tracing c as incomplete. The
  // root, or a known name that is not open, closes everything and ends the scan.
  size_t keep = 0;
  if (!root) {
    for (size_t k = open_.size(); k > 0; --k) {
      if (TextEqualsNoCase(open_[k - 1], name)) {
        keep = k - 1;
        break;
      }
    }
  }
  while (open_.size() > keep) {
    if (!TextEqualsNoCase(open_.back(), name)) {
      const std::string closing(name);
      WriteDebugLogF(info_.name.data(), "Closing incomplete tag -- %s (did not expect %s)", open_.back().c_str(),
                     closing.c_str());
    }
    PutEnd();
  }
  if (open_.empty()) ended_ = true;
}

Compilation::After Compilation::CData(size_t contentStart) {
  size_t q = contentStart;
  int depth = 0;
  bool closed = false;
  // Nested brackets are counted, and the first unmatched "]" ends the content, which is written
  // without folding blanks. At kMaxTextRun the rest is scanned as ordinary text.
  while (q < text_.size() && q - contentStart < kMaxTextRun) {
    if (text_[q] == '[') {
      ++depth;
    } else if (text_[q] == ']') {
      if (depth == 0) {
        closed = true;
        break;
      }
      --depth;
    }
    ++q;
  }
  EncodeText(text_.substr(contentStart, q - contentStart));
  if (closed) {
    while (q < text_.size() && (text_[q] == ']' || AtOrBelowBlank(text_[q]))) ++q;
    if (q < text_.size() && text_[q] == '>') ++q;
  }
  pos_ = q;
  return After::Skipped;
}

Compilation::After Compilation::Declaration(size_t p) {
  // Nested "<" and ">" are counted, so "<!DOCTYPE x [<!ENTITY a 'b'>]>" is skipped whole, up to
  // its last ">".
  int depth = 0;
  while (p < text_.size()) {
    const char c = text_[p++];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth == 0) break;
      --depth;
    }
  }
  pos_ = p;
  return After::Skipped;
}

Compilation::After Compilation::TextRun() {
  std::string run;
  size_t q = pos_;
  // Each control character, with the blanks after it, becomes one space: "a", a line end, two
  // blanks and "b" give "a b". A run stops at "<" or after kMaxTextRun characters, and the rest
  // starts a new run.
  while (q < text_.size() && text_[q] != '<' && run.size() < kMaxTextRun) {
    if (BelowBlank(text_[q])) {
      run += ' ';
      q = SkipAtOrBelowBlank(q);
    } else {
      run += text_[q++];
    }
  }
  pos_ = q;
  EncodeText(run);
  return After::Text;
}

// The END of the innermost open element.
void Compilation::PutEnd() {
  // The dialect's AfterEnd runs only while an element stays open, so nothing follows the root's
  // END.
  body_.Put(kEnd);
  open_.pop_back();
  if (!open_.empty() && dialect_ != nullptr) dialect_->AfterEnd(*this, body_);
}

void Compilation::EncodeText(std::string_view run) {
  if (open_.empty() || run.empty() || dialect_ == nullptr) return;
  dialect_->Text(*this, run, body_);
}

size_t Compilation::Finish() {
  while (!open_.empty()) {
    WriteDebugLogF(info_.name.data(), "Closing incomplete tag -- %s", open_.back().c_str());
    PutEnd();
  }
  length_ = 0;
  // On refusal, overflow or no element, 0 is returned, length stays 0 and out is untouched.
  if (refused_ || body_.overflowed() || !wroteElement_) return 0;
  Output document(out_.size());
  // The document is the version and public id, then, for a public id of 0, the offset of its name,
  // then the charset, the string table and the body; out is written only once all of it fits.
  document.Put(info_.version);
  document.Put(info_.publicId);
  if (info_.publicId == 0) document.Put(uint8_t{0});  // the identifier's string-table offset
  document.Put(kCharsetUTF8);
  table_.WriteTo(document);
  document.Append(body_);
  if (document.overflowed()) return 0;
  std::copy(document.bytes().begin(), document.bytes().end(), out_.begin());
  length_ = document.size();
  return length_;
}

// p stands on the "=". A quoted value runs to the same quote or the end, and the result points
// past that quote; either kind of value is cut to kMaxAttributeValue.
size_t ReadAttributeValue(std::string_view text, size_t p, std::string& value) {
  ++p;  // the "="
  while (p < text.size() && AtOrBelowBlank(text[p])) ++p;
  if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
    const size_t close = text.find(text[p], p + 1);
    const size_t end = close == std::string_view::npos ? text.size() : close;
    value.assign(text.substr(p + 1, std::min(end - p - 1, kMaxAttributeValue)));
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  size_t q = p;
  while (q < text.size() && text[q] != '"' && text[q] != '\'' && text[q] != '>' && text[q] != '/') ++q;
  value.assign(text.substr(p, std::min(q - p, kMaxAttributeValue)));
  return q;
}

// The name is compared at p without regard to case, and only spaces may stand before "=". Without
// an "=", hasValue stays false and next points just after the name.
std::optional<MatchedAttribute> MatchAttribute(std::string_view text, size_t p, std::string_view name) {
  if (!TextStartsWithNoCase(text.substr(p), name)) return std::nullopt;
  MatchedAttribute m;
  size_t q = p + name.size();
  while (q < text.size() && text[q] == ' ') ++q;
  if (q < text.size() && text[q] == '=') {
    m.hasValue = true;
    q = ReadAttributeValue(text, q, m.value);
  }
  m.next = q;
  return m;
}

// Prepare must succeed before Scan and Finish; a text without the root returns 0, with length
// already set to 0.
size_t Compile(const WBXMLCompilerInfo& info, Dialect& dialect, std::string_view xml, std::span<uint8_t> out,
               size_t& length, bool inputIsUTF8, int* inputCodePage) {
  Compilation c(info, xml, out, length, inputIsUTF8, inputCodePage);
  if (!c.Prepare()) return 0;
  c.Scan(dialect);
  return c.Finish();
}

}  // namespace wbxml
