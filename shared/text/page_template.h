// The one template engine of every page: the web port's menu, lists,
// administration pages and replies, the centre's pages and the
// configuration program's. A template is parsed once (cached by
// page_templates.h, or built in) into lines of literal text and "@@Name@@"
// fields, and each field is escaped for the place it stands in the markup:
// HTML text, an attribute value, a URL attribute (whose scheme must be
// http or https), a tag's attribute list or an event handler. A value the
// code built as markup goes in as it is (Markup); nothing else does.
//
// Line rules every page shares: a line holding a list's field is sent once
// per item of the list (not at all without items), filled with the item's
// fields; the lines from "@@BeginIf<Name>@@" to "@@EndIf<Name>@@" go when
// the fill's section <Name> is not shown (marker lines are never sent); with
// Rules::noCrlfMarkers, the lines between "@@BeginNoCrlf@@" and
// "@@EndNoCrlf@@" lose their CR LF. Every other line goes with CR LF. A field
// the fill does not name stays as written. Names are compared without
// regard to case; a text field may carry a width (":N" left-aligned, ":-N"
// right-aligned, cut or padded to N characters).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace page {

// How a family of templates is split into lines: each at most lineChars
// characters (the rules of ReadFileLine), the NoCrlf markers of the
// administration pages or not.
struct Rules {
  size_t lineChars = 4096;
  bool noCrlfMarkers = false;
};

// Where a field stands in the markup, found when the template is parsed.
enum class Place : unsigned char {
  kText,            // between tags, in a comment, in a script or style element
  kAttribute,       // in a quoted attribute value
  kBareAttribute,   // in an unquoted attribute value
  kUrl,             // at the start of a quoted URL attribute's value (href, src, action, ...)
  kBareUrl,         // the same unquoted
  kTag,             // among a tag's attributes
  kHandler,         // in an event handler attribute (on...)
};

// A fragment of markup the code built from its own texts and escaped
// values; never a value that came from outside.
class Markup {
 public:
  explicit Markup(std::string html) : html_(std::move(html)) {}
  const std::string& html() const { return html_; }

 private:
  std::string html_;
};

// How a URL value goes in: as given (entities escaped), or percent-encoded
// whole (every byte but letters, digits and $'()-./:=@[]^_`{|}~ as "%XX").
enum class UrlForm { kAsGiven, kEncoded };

// The values of one rendering: fields, lists of lines, sections.
class Fill {
 public:
  Fill& Text(std::string_view name, std::string_view value);
  // A URL from outside: a scheme other than http or https makes it "#".
  Fill& Url(std::string_view name, std::string_view value, UrlForm form = UrlForm::kAsGiven);
  // A URL the code built (its own "javascript:history.back()").
  Fill& CodeUrl(std::string_view name, std::string_view value, UrlForm form = UrlForm::kAsGiven);
  Fill& Html(std::string_view name, Markup value);
  // A line holding the field is sent once for each item, the item's fields
  // filled in; a line of a selected item has every `from` of its own text
  // turned into `to` (an <OPTION> marked SELECTED).
  struct Rewrite {
    std::string_view from, to;
  };
  Fill& Lines(std::string_view name, std::vector<Fill> items, Rewrite selected = {});
  Fill& Section(std::string_view name, bool shown);
  // This item is the selected one of its list.
  Fill& Selected(bool selected = true);

  struct Value;
  struct List;
  const Value* Find(std::string_view name) const;
  const List* FindList(std::string_view name) const;
  // -1: no such section; 0 hidden; 1 shown.
  int SectionShown(std::string_view name) const;
  bool selected() const { return selected_; }
  const std::vector<List>& lists() const { return lists_; }

 private:
  Fill& Add(std::string_view name, int kind, std::string text, UrlForm form);
  std::vector<Value> values_;
  std::vector<List> lists_;
  std::vector<std::pair<std::string, bool>> sections_;
  bool selected_ = false;
};

struct Fill::Value {
  std::string name;  // lower case
  int kind;          // text, URL, code URL, markup
  std::string text;
  UrlForm form;
};

struct Fill::List {
  std::string name;  // lower case
  std::vector<Fill> items;
  Rewrite selected;
};

// A parsed template.
class Template {
 public:
  // Parses text (the whole template, includes already in it) by the rules.
  Template(std::string text, const Rules& rules);

  std::string Render(const Fill& fill) const;
  const std::string& text() const { return text_; }

  struct Segment {
    std::string text;   // literal text, or the field as written ("@@Name@@:5")
    std::string field;  // lower-case name; empty for literal text
    Place place = Place::kText;
    size_t width = 0;
    bool rightAligned = false;
  };
  struct Line {
    std::vector<Segment> segments;
    std::vector<std::string> names;  // the fields it holds, lower case
    bool Holds(std::string_view name) const;
  };

 private:
  void EmitLine(std::string& out, const Line& line, std::vector<const Fill*>& fills,
                std::vector<const Fill::Rewrite*>& rewrites, size_t listFrom, bool lineEnd) const;

  std::string text_;
  Rules rules_;
  std::vector<Line> lines_;
};

// A template the code carries, parsed at its first use.
const Template& BuiltIn(std::string_view text, const Rules& rules = {});

// How each place escapes a text value (and a URL's checked form).
std::string Escaped(std::string_view value, Place place);

// Marker blocks in a whole text (the web menu's site files, images too):
// for each block in order, every start marker found (case ignored) goes;
// a kept block loses its first end marker after it, a dropped one the text
// up to and including that end marker (without one only the start marker
// goes). Inside a kept block the first field occurrence before its end gets
// the value, escaped as text.
struct MarkerBlock {
  std::string_view start, end;
  bool keep = false;
  std::string_view field;  // "" none
  std::string value;
};
void ApplyMarkerBlocks(std::string& text, std::span<const MarkerBlock> blocks);

}  // namespace page
