// The template engine of every page (see page_template.h): the parse that
// finds each field's place in the markup, the escaping of each place, the
// line rules and the marker blocks.
#include "shared/text/page_template.h"

#include <map>
#include <mutex>

#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace page {

namespace {

// AppendValue escapes kTextValue for its place, checks the scheme only for kUrlValue, skips that
// check for kCodeUrlValue, and inserts kMarkupValue unchanged.
enum Kind { kTextValue, kUrlValue, kCodeUrlValue, kMarkupValue };

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = CharToLower(c);
  return out;
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Names are compared without regard to case. Attribute names collect any character except blanks,
// "/", "=" and ">", so "xlink:href" can match.
bool IsUrlAttribute(std::string_view name) {
  static constexpr std::string_view kUrlAttributes[] = {"href",      "src",    "action",   "formaction", "background",
                                                       "cite",      "data",   "longdesc", "poster",     "usemap",
                                                       "codebase",  "icon",   "manifest", "srcset",     "xlink:href"};
  for (std::string_view a : kUrlAttributes) {
    if (TextEqualsNoCase(name, a)) return true;
  }
  return false;
}

// The markup around the fields, followed character by character.
class Tokenizer {
 public:
  // The place a field at the current position stands in; the field then
  // counts as value text where it stands in a value.
  Place FieldPlace() {
    // A field in a tag name or between attributes is kTag, and the tokenizer is then between
    // attributes. Because valueEmpty_ is cleared here, only the first field at the start of a URL
    // value is a URL place: in href="@@A@@@@B@@", A is kUrl and B is kAttribute.
    switch (state_) {
      case State::kText:
      case State::kComment:
      case State::kDeclaration:
      case State::kRawText: return Place::kText;
      case State::kTagName:
      case State::kInTag:
      case State::kAttributeName:
      case State::kAfterAttributeName: state_ = State::kInTag; return Place::kTag;
      case State::kBeforeValue: state_ = State::kValueBare; valueEmpty_ = true; [[fallthrough]];
      case State::kValueBare:
      case State::kValueQuoted: {
        const bool bare = state_ == State::kValueBare;
        const bool start = valueEmpty_;
        valueEmpty_ = false;
        if (handler_) return Place::kHandler;
        if (url_ && start) return bare ? Place::kBareUrl : Place::kUrl;
        return bare ? Place::kBareAttribute : Place::kAttribute;
      }
    }
    return Place::kText;
  }

  void Feed(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) Step(text, i);
  }

 private:
  enum class State {
    kText, kTagName, kInTag, kAttributeName, kAfterAttributeName, kBeforeValue, kValueQuoted, kValueBare,
    kComment, kDeclaration, kRawText
  };

  void Step(std::string_view text, size_t& i) {
    const char c = text[i];
    switch (state_) {
      case State::kText:
        // A "<" that ends a piece stays text because the next character is unseen. Pieces end at
        // fields, so in "<@@T@@" the field counts as text.
        if (c != '<' || i + 1 >= text.size()) return;
        if (text.substr(i, 4) == "<!--") {
          state_ = State::kComment;
          dashes_ = 0;
          i += 3;
        } else if (text[i + 1] == '!' || text[i + 1] == '?') {
          state_ = State::kDeclaration;
        } else if (text[i + 1] == '/' || IsNameChar(text[i + 1])) {
          state_ = State::kTagName;
          tag_.clear();
          closing_ = text[i + 1] == '/';
          if (closing_) ++i;
        }
        return;
      // Letters, digits and "_" build the lowercased tag name. The first other character falls
      // through to kInTag, so the ">" in "<b>" still ends the tag.
      case State::kTagName:
        if (IsNameChar(c)) {
          tag_ += CharToLower(c);
          return;
        }
        state_ = State::kInTag;
        [[fallthrough]];
      case State::kInTag:
        if (c == '>') return EndTag();
        if (IsBlank(c) || c == '/') return;
        state_ = State::kAttributeName;
        attribute_.assign(1, c);
        return;
      case State::kAttributeName:
        if (c == '=') return BeforeValue();
        if (c == '>') return EndTag();
        if (IsBlank(c) || c == '/') {
          state_ = State::kAfterAttributeName;
          return;
        }
        attribute_ += c;
        return;
      case State::kAfterAttributeName:
        if (c == '=') return BeforeValue();
        if (c == '>') return EndTag();
        if (IsBlank(c) || c == '/') return;
        state_ = State::kAttributeName;
        attribute_.assign(1, c);
        return;
      // After "=", blanks are skipped and ">" ends the tag with an empty value. A quote opens a
      // quoted value; anything else starts a bare value that is no longer empty.
      case State::kBeforeValue:
        if (IsBlank(c)) return;
        if (c == '>') return EndTag();
        if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = State::kValueQuoted;
          return;
        }
        state_ = State::kValueBare;
        valueEmpty_ = false;
        return;
      // Only the opening quote character closes the value. Leading blanks keep it empty, so in
      // href=" @@U@@" the field is still a URL place.
      case State::kValueQuoted:
        if (c == quote_) {
          state_ = State::kInTag;
        } else if (!IsBlank(c)) {
          valueEmpty_ = false;
        }
        return;
      case State::kValueBare:
        if (c == '>') return EndTag();
        if (IsBlank(c)) state_ = State::kInTag;
        return;
      // dashes_ counts the "-" characters just before each character, so "-->" closes the comment.
      // The opening's dashes were jumped over, so "<!-->" does not close it.
      case State::kComment:
        if (c == '>' && dashes_ >= 2) state_ = State::kText;
        dashes_ = c == '-' ? dashes_ + 1 : 0;
        return;
      case State::kDeclaration:
        if (c == '>') state_ = State::kText;
        return;
      // Only "</" followed by the opening tag's name, in any case, leaves raw text; inside
      // <script>, "</b>" stays raw.
      case State::kRawText:
        if (c == '<' && i + 1 < text.size() && text[i + 1] == '/' &&
            TextStartsWithNoCase(text.substr(i + 2), tag_)) {
          state_ = State::kTagName;
          tag_.clear();
          closing_ = true;
          ++i;
        }
        return;
    }
  }

  // A handler name is longer than two characters and starts with "on" in any case: "onclick"
  // counts, "on" does not.
  void BeforeValue() {
    state_ = State::kBeforeValue;
    valueEmpty_ = true;
    url_ = IsUrlAttribute(attribute_);
    handler_ = attribute_.size() > 2 && TextStartsWithNoCase(attribute_, "on");
  }
  // Only an opening script or style tag begins raw text.
  void EndTag() { state_ = !closing_ && (tag_ == "script" || tag_ == "style") ? State::kRawText : State::kText; }

  State state_ = State::kText;
  std::string tag_, attribute_;
  char quote_ = '"';
  int dashes_ = 0;
  bool closing_ = false, valueEmpty_ = true, url_ = false, handler_ = false;
};

// http, https, or no scheme at all (a path, a query, a fragment).
bool AllowedScheme(std::string_view url) {
  // Leading blanks are ignored, and a URL without ":" is relative. A "/", "?" or "#" before the
  // first ":" puts the colon inside a path, query or fragment, so "/a?t=1:2" passes. Otherwise the
  // scheme must be http or https, so "javascript:x" fails.
  size_t start = 0;
  while (start < url.size() && IsBlank(url[start])) ++start;
  url.remove_prefix(start);
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  const size_t stop = url.find_first_of("/?#");
  if (stop != std::string_view::npos && stop < colon) return true;
  const std::string_view scheme = url.substr(0, colon);
  return TextEqualsNoCase(scheme, "http") || TextEqualsNoCase(scheme, "https");
}

// Page text escapes &, <, > and ". Attributes also escape "'". Bare values also turn "=", "`" and
// the blanks that end a bare value into numeric references.
void AppendEscaped(std::string& out, std::string_view value, bool attribute, bool bare) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += attribute ? "&#39;" : "'"; break;
      case '=': out += bare ? "&#61;" : "="; break;
      case '`': out += bare ? "&#96;" : "`"; break;
      case ' ': out += bare ? "&#32;" : " "; break;
      case '\t': out += bare ? "&#9;" : "\t"; break;
      case '\n': out += bare ? "&#10;" : "\n"; break;
      case '\r': out += bare ? "&#13;" : "\r"; break;
      case '\f': out += bare ? "&#12;" : "\f"; break;
      default: out += c;
    }
  }
}

// Only what cannot leave the place: letters, digits and a few marks.
void AppendKept(std::string& out, std::string_view value, std::string_view marks) {
  for (char c : value) {
    if (IsNameChar(c) || marks.find(c) != std::string_view::npos) out += c;
  }
}

// A text field of a width: its escaped characters cut or padded to width
// (an escaped character counts as one, as does a UTF-8 character).
std::string Sized(std::string_view value, const Template::Segment& s) {
  // A byte of the form 10xxxxxx continues a UTF-8 character and is not counted. With width 5,
  // "Zürich" becomes "Züric", and "ab" becomes "ab   ", or "   ab" when right-aligned. At width 3,
  // "a&b" gives "a&amp;b" with no padding.
  std::string cut;
  size_t chars = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == s.width) break;
      ++chars;
    }
    cut += value[i];
  }
  std::string out = Escaped(cut, s.place);
  if (s.width > chars) {
    const std::string pad(s.width - chars, ' ');
    out = s.rightAligned ? pad + out : out + pad;
  }
  return out;
}

// A kUrlValue with a refused scheme becomes "#". A kCodeUrlValue is written with any scheme, and
// its plain form is escaped as attribute text rather than as a URL place.
void AppendValue(std::string& out, const Fill::Value& v, const Template::Segment& s) {
  switch (v.kind) {
    case kMarkupValue: out += v.text; return;
    case kUrlValue:
    case kCodeUrlValue: {
      if (v.kind == kUrlValue && !AllowedScheme(v.text)) {
        out += '#';
      } else if (v.form == UrlForm::kEncoded) {
        out += Escaped(URLEncoded(v.text), s.place == Place::kUrl ? Place::kAttribute : s.place);
      } else {
        out += Escaped(v.text, s.place == Place::kUrl ? Place::kAttribute
                               : s.place == Place::kBareUrl ? Place::kBareAttribute
                                                             : s.place);
      }
      // A width is no part of a URL: what followed the field stays.
      const size_t suffix = s.text.rfind("@@");
      out.append(s.text.substr(suffix + 2));
      return;
    }
    // Other values are cut and padded by Sized when a width was given; otherwise they are escaped
    // for their place.
    default: out += s.width > 0 ? Sized(v.text, s) : Escaped(v.text, s.place); return;
  }
}

}  // namespace

// The URL places write "#" instead of a refused URL. kTag and kHandler keep only letters, digits,
// "_" and the listed marks instead of escaping, so data-x="1" as a tag becomes "data-x1".
std::string Escaped(std::string_view value, Place place) {
  std::string out;
  out.reserve(value.size() + 8);
  switch (place) {
    case Place::kText: AppendEscaped(out, value, false, false); break;
    case Place::kAttribute: AppendEscaped(out, value, true, false); break;
    case Place::kBareAttribute: AppendEscaped(out, value, true, true); break;
    case Place::kUrl: AppendEscaped(out, AllowedScheme(value) ? value : "#", true, false); break;
    case Place::kBareUrl: AppendEscaped(out, AllowedScheme(value) ? value : "#", true, true); break;
    case Place::kTag: AppendKept(out, value, "-"); break;
    case Place::kHandler: AppendKept(out, value, " .,-"); break;
  }
  return out;
}

// ---- Fill ---------------------------------------------------------------------------------

// A name given again takes the new value.
Fill& Fill::Add(std::string_view name, int kind, std::string text, UrlForm form) {
  // Names are lowercased and searched one by one; a replaced value keeps its position.
  Value value{Lower(name), kind, std::move(text), form};
  for (Value& v : values_) {
    if (v.name == value.name) {
      v = std::move(value);
      return *this;
    }
  }
  values_.push_back(std::move(value));
  return *this;
}

Fill& Fill::Text(std::string_view name, std::string_view value) { return Add(name, kTextValue, std::string(value), {}); }
Fill& Fill::Url(std::string_view name, std::string_view value, UrlForm form) {
  return Add(name, kUrlValue, std::string(value), form);
}
Fill& Fill::CodeUrl(std::string_view name, std::string_view value, UrlForm form) {
  return Add(name, kCodeUrlValue, std::string(value), form);
}
Fill& Fill::Html(std::string_view name, Markup value) { return Add(name, kMarkupValue, value.html(), {}); }

// Unlike values, a list named again is added beside the first. Lists keep the order they were
// given in, and EmitLine expands them in that order.
Fill& Fill::Lines(std::string_view name, std::vector<Fill> items, Rewrite selected) {
  lists_.push_back({Lower(name), std::move(items), selected});
  return *this;
}

Fill& Fill::Section(std::string_view name, bool shown) {
  const std::string lower = Lower(name);
  for (auto& [section, on] : sections_) {
    if (section == lower) {
      on = shown;
      return *this;
    }
  }
  sections_.emplace_back(lower, shown);
  return *this;
}

// When the list's Rewrite has a non-empty from text, a selected item's lines get that Rewrite
// applied to their literal text.
Fill& Fill::Selected(bool selected) {
  selected_ = selected;
  return *this;
}

const Fill::Value* Fill::Find(std::string_view name) const {
  for (const Value& v : values_) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

const Fill::List* Fill::FindList(std::string_view name) const {
  for (const List& l : lists_) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

// Returns -1 when the section was never named; Render then keeps that section's marker lines as
// ordinary lines.
int Fill::SectionShown(std::string_view name) const {
  for (const auto& [section, shown] : sections_) {
    if (section == name) return shown ? 1 : 0;
  }
  return -1;
}

// ---- Template -------------------------------------------------------------------------------

bool Template::Line::Holds(std::string_view name) const {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// Each line comes from TakeTextLine, cut at rules.lineChars. "@@NAME@@" with one or more name
// characters is a field, and its name is lowercased. Literal text is fed to the Tokenizer before
// each field is placed, so the place reflects all markup before it, including earlier lines.
Template::Template(std::string text, const Rules& rules) : text_(std::move(text)), rules_(rules) {
  Tokenizer markup;
  std::string_view rest = text_;
  std::string raw;
  while (TakeTextLine(rest, raw, rules.lineChars)) {
    Line line;
    size_t literalFrom = 0;
    auto literal = [&](size_t to) {
      if (to <= literalFrom) return;
      const std::string_view piece = std::string_view(raw).substr(literalFrom, to - literalFrom);
      markup.Feed(piece);
      if (!line.segments.empty() && line.segments.back().field.empty()) {
        line.segments.back().text.append(piece);
      } else {
        line.segments.push_back({std::string(piece), {}, Place::kText, 0, false});
      }
    };
    for (size_t at = raw.find("@@"); at != std::string::npos; at = raw.find("@@", at)) {
      size_t end = at + 2;
      while (end < raw.size() && IsNameChar(raw[end])) ++end;
      // This is not a field. With no name characters (as in "@@@B@@"), the search moves one
      // character on and finds the field that starts at the second "@". An unclosed name resumes
      // the search behind it.
      if (end == at + 2 || raw.compare(end, 2, "@@") != 0) {
        at = end == at + 2 ? at + 1 : end;
        continue;
      }
      literal(at);
      Segment field;
      field.field = Lower(std::string_view(raw).substr(at + 2, end - at - 2));
      size_t after = end + 2;
      // A width: ":N" or ":-N".
      if (after < raw.size() && raw[after] == ':') {
        size_t p = after + 1;
        const bool right = p < raw.size() && raw[p] == '-';
        if (right) ++p;
        size_t width = 0, digits = 0;
        for (; p < raw.size() && raw[p] >= '0' && raw[p] <= '9'; ++p, ++digits) {
          if (width <= 65536) width = width * 10 + static_cast<size_t>(raw[p] - '0');
        }
        if (digits > 0) {
          field.width = std::min<size_t>(width, 65536);
          field.rightAligned = right;
          after = p;
        }
      }
      field.text = raw.substr(at, after - at);
      // The field is placed after the preceding literal was fed; inside a value, this also marks
      // the value non-empty.
      field.place = markup.FieldPlace();
      line.names.push_back(field.field);
      line.segments.push_back(std::move(field));
      literalFrom = after;
      at = after;
    }
    literal(raw.size());
    // The line end is fed as a blank, so it ends a bare value and separates attributes.
    markup.Feed("\n");
    lines_.push_back(std::move(line));
  }
}

void Template::EmitLine(std::string& out, const Line& line, std::vector<const Fill*>& fills,
                        std::vector<const Fill::Rewrite*>& rewrites, size_t listFrom, bool lineEnd) const {
  // The line's lists, in the order the fill names them: once per item each.
  const std::vector<Fill::List>& lists = fills.front()->lists();
  // Expands the first list from listFrom that the line names, once per item, with that item's fill
  // pushed, recursing from i + 1. Lists of 2 and 3 items on one line give 6 copies; a list with no
  // items drops the line.
  for (size_t i = listFrom; i < lists.size(); ++i) {
    if (!line.Holds(lists[i].name)) continue;
    for (const Fill& item : lists[i].items) {
      fills.push_back(&item);
      rewrites.push_back(item.selected() && !lists[i].selected.from.empty() ? &lists[i].selected : nullptr);
      EmitLine(out, line, fills, rewrites, i + 1, lineEnd);
      rewrites.pop_back();
      fills.pop_back();
    }
    return;
  }
  const Fill::Rewrite* rewrite = nullptr;
  // The innermost non-null rewrite wins. It changes literal text only, never field values.
  for (const Fill::Rewrite* r : rewrites) rewrite = r ? r : rewrite;
  for (const Segment& s : line.segments) {
    if (s.field.empty()) {
      if (rewrite == nullptr) {
        out += s.text;
      } else {
        std::string text = s.text;
        ReplaceAll(text, rewrite->from, rewrite->to);
        out += text;
      }
      continue;
    }
    const Fill::Value* value = nullptr;
    // Values are searched from the innermost item outward to the page fill, so an item's value
    // hides the page's. An unknown field keeps its "@@NAME@@" text.
    for (size_t i = fills.size(); i-- > 0 && value == nullptr;) value = fills[i]->Find(s.field);
    if (value) {
      AppendValue(out, *value, s);
    } else {
      out += s.text;
    }
  }
  if (lineEnd) out += "\r\n";
}

std::string Template::Render(const Fill& fill) const {
  std::string out;
  out.reserve(text_.size() + text_.size() / 4);
  std::vector<const Fill*> fills{&fill};
  std::vector<const Fill::Rewrite*> rewrites;
  std::string skipUntil;  // the end marker of a section left out
  bool noCrlf = false;
  for (const Line& line : lines_) {
    // While a hidden section is skipped, nothing else is checked, not even noCrlf markers; the
    // line holding its end marker is dropped too.
    if (!skipUntil.empty()) {
      if (line.Holds(skipUntil)) skipUntil.clear();
      continue;
    }
    // Marker lines are never emitted. noCrlf markers count only when rules_.noCrlfMarkers is set,
    // and between them lines run together without CR LF.
    if (rules_.noCrlfMarkers && line.Holds("beginnocrlf")) {
      noCrlf = true;
      continue;
    }
    if (rules_.noCrlfMarkers && line.Holds("endnocrlf")) {
      noCrlf = false;
      continue;
    }
    bool marker = false;
    for (const std::string& name : line.names) {
      // "@@BEGINIFADMIN@@" becomes "beginifadmin" with section "admin"; when hidden, skipUntil
      // becomes "endifadmin". Only the first marker of a known section on a line counts, and that
      // line is dropped whether the section is shown or hidden.
      const bool begin = name.starts_with("beginif"), end = name.starts_with("endif");
      if (!begin && !end) continue;
      const int shown = fill.SectionShown(std::string_view(name).substr(begin ? 7 : 5));
      if (shown < 0) continue;
      marker = true;
      if (begin && shown == 0) skipUntil = "endif" + name.substr(7);
      break;
    }
    if (marker) continue;
    EmitLine(out, line, fills, rewrites, 0, !noCrlf);
  }
  return out;
}

const Template& BuiltIn(std::string_view text, const Rules& rules) {
  // Built-in templates are few and live as long as the program.
  static std::mutex mutex;
  // Entries are keyed by the text's address, not its content. The same literal is parsed once,
  // with the rules of its first call, and entries are never removed, so the returned reference
  // stays valid.
  static std::map<const char*, std::unique_ptr<Template>> parsed;
  const std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<Template>& entry = parsed[text.data()];
  if (!entry) entry = std::make_unique<Template>(std::string(text), rules);
  return *entry;
}

// ---- Marker blocks ---------------------------------------------------------------------------

namespace {

size_t Find(const std::string& text, std::string_view pattern, size_t from) {
  const size_t at = FindStringNoCase(std::string_view(text).substr(from), pattern);
  return at == std::string_view::npos ? std::string::npos : from + at;
}

}  // namespace

void ApplyMarkerBlocks(std::string& text, std::span<const MarkerBlock> blocks) {
  for (const MarkerBlock& block : blocks) {
    // The value is escaped once per block, as page text; it is empty when the block names no
    // field.
    const std::string value = block.field.empty() ? std::string() : Escaped(block.value, Place::kText);
    size_t at = 0;
    // Blocks apply in order over the whole text. The search resumes at the removed start's
    // position, so kept content is searched again for further starts.
    while ((at = Find(text, block.start, at)) != std::string::npos) {
      const size_t end = Find(text, block.end, at + block.start.size());
      if (block.keep) {
        if (end != std::string::npos) text.erase(end, block.end.size());
        text.erase(at, block.start.size());
        if (!block.field.empty()) {
          // The end marker was removed before the start so that end stayed valid. With an
          // 8-character start at 10 and its end at 30, the content ends at 22 once the start is
          // gone; without an end, it runs to the end of the text.
          const size_t limit = end == std::string::npos ? text.size() : end - block.start.size();
          const size_t field = Find(text, block.field, at);
          if (field != std::string::npos && field + block.field.size() <= limit) {
            // Only the first occurrence of the field inside the kept content is replaced.
            text.replace(field, block.field.size(), value);
          }
        }
      } else if (end != std::string::npos) {
        // When not kept, the block from its start through its end is removed; a start without an
        // end loses only itself.
        text.erase(at, end + block.end.size() - at);
      } else {
        text.erase(at, block.start.size());
      }
    }
  }
}

}  // namespace page
