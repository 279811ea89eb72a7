// The MMS header dump (see mms_header_text.h) over the field table of
// codec/mms_fields.h, the one place that knows each field's label and value
// form; the labels of 0x83-0x98 are the short forms the header files have always used.
#include "gateway/wap/mms_header_text.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "codec/mms_fields.h"
#include "codec/mms_values.h"
#include "codec/wsp_numbers.h"
#include "shared/http/http_date.h"

namespace {

using namespace mms;

std::string Decimal(uint64_t n) { return std::to_string(n); }

void AddLine(std::string& out, std::string_view label, std::string_view value) {
  AppendOneLine(out, label);
  out += ": ";
  AppendOneLine(out, value);
  out += "\r\n";
}

// A text or a charset-tagged text as the field wants it; nothing for other forms.
std::optional<std::string> TextValue(const WSPValue& v, bool utf8AsBytes) {
  const auto t = TaggedTextOf(v);
  if (!t) return std::nullopt;
  if (!t->tagged || (utf8AsBytes && GetCharsetName(t->mibEnum) == "utf-8")) return std::string(t->text);
  return EncodedWord(t->mibEnum, t->text);
}

std::optional<std::string> DateValue(const WSPValue& v) {
  const auto seconds = LongIntegerOf(v);
  std::string date;
  if (!seconds || !AppendHTTPDateFromEpoch(*seconds, date)) return std::nullopt;
  return date;
}

// The values that come after a value length: the first one and what follows.
struct Inner {
  WSPValue first;
  const uint8_t* rest;
  const uint8_t* end;
};
std::optional<Inner> InnerOf(const WSPValue& v) {
  if (v.kind != WSPValue::Kind::Length) return std::nullopt;
  const uint8_t* end = v.body.data() + v.body.size();
  const auto first = ReadWSPValue(v.body.data(), end);
  if (!first) return std::nullopt;
  return Inner{*first, first->next, end};
}

// The text of a field, or nothing when its form writes no line.
std::optional<std::string> FieldText(const Field& f, const WSPValue& v) {
  switch (f.form) {
    case Form::Text:
      if (v.kind != WSPValue::Kind::Text) return std::nullopt;
      return std::string(v.text);
    case Form::TextOrEncoded:
      return TextValue(v, false);
    case Form::Subject:
      if (v.kind == WSPValue::Kind::Short) return std::nullopt;
      return TextValue(v, true);
    case Form::Date:
      return DateValue(v);
    case Form::Choice:
    case Form::ChoiceOrNumber: {
      if (v.kind != WSPValue::Kind::Short) return std::nullopt;
      if (const Token* t = FindToken(f.tokens, v.octet)) return std::string(t->name);
      if (f.form == Form::ChoiceOrNumber) return Decimal(v.octet);
      return std::nullopt;
    }
    case Form::Time: {
      const auto in = InnerOf(v);
      if (!in || in->first.kind != WSPValue::Kind::Short) return std::nullopt;
      const auto value = ReadWSPValue(in->rest, in->end);
      if (!value) return std::nullopt;
      if (in->first.octet == 0x80) return DateValue(*value);
      if (in->first.octet != 0x81) return std::nullopt;
      const auto seconds = IntegerValueOf(*value);
      if (!seconds) return std::nullopt;
      return Decimal(*seconds);
    }
    case Form::From: {
      const auto in = InnerOf(v);
      if (!in || in->first.kind != WSPValue::Kind::Short) return std::nullopt;
      if (in->first.octet == 0x81) return std::string("Insert-address-token");
      if (in->first.octet != 0x80) return std::nullopt;
      const auto address = ReadWSPValue(in->rest, in->end);
      if (!address) return std::nullopt;
      const auto t = TaggedTextOf(*address);
      if (!t) return std::nullopt;
      if (!t->tagged) return std::string(t->text);
      return "?" + std::string(GetCharsetName(t->mibEnum)) + "?" + std::string(t->text);
    }
    case Form::Version: {
      if (v.kind != WSPValue::Kind::Short) return std::nullopt;
      const unsigned major = (v.octet >> 4) & 0x07, minor = v.octet & 0x0F;
      return minor == 15 ? Decimal(major) : Decimal(major) + "." + Decimal(minor);
    }
    case Form::LongInteger: {
      const auto n = LongIntegerOf(v);
      if (!n) return std::nullopt;
      return Decimal(*n);
    }
    case Form::IntegerValue: {
      const auto n = IntegerValueOf(v);
      if (!n) return std::nullopt;
      return Decimal(*n);
    }
    case Form::CountAndText:
    case Form::CountAndDate: {
      const auto in = InnerOf(v);
      if (!in) return std::nullopt;
      const auto count = IntegerValueOf(in->first);
      const auto second = ReadWSPValue(in->rest, in->end);
      if (!count || !second) return std::nullopt;
      const auto text = f.form == Form::CountAndDate ? DateValue(*second) : TextValue(*second, false);
      if (!text) return std::nullopt;
      return Decimal(*count) + "," + *text;
    }
    case Form::TokenAndText:
    case Form::TokenAndNumber: {
      const auto in = InnerOf(v);
      if (!in || in->first.kind != WSPValue::Kind::Short) return std::nullopt;
      const Token* t = FindToken(f.tokens, in->first.octet);
      const auto second = ReadWSPValue(in->rest, in->end);
      if (t == nullptr || !second) return std::nullopt;
      std::optional<std::string> text;
      if (f.form == Form::TokenAndText) {
        text = TextValue(*second, false);
      } else if (const auto n = IntegerValueOf(*second)) {
        text = Decimal(*n);
      }
      if (!text) return std::nullopt;
      return std::string(t->name) + "," + *text;
    }
    case Form::ContentType:
      break;
  }
  return std::nullopt;
}

// ---- Content type --------------------------------------------------------------------------

// "0." and the digits of a Q-value: 1-100 are 0.00-0.99, 101-1099 0.000-0.999.
std::optional<std::string> QValue(uint64_t v) {
  char digits[8];
  if (v >= 1 && v <= 100) {
    std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(v - 1));
  } else if (v >= 101 && v <= 1099) {
    std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(v - 100));
  } else {
    return std::nullopt;
  }
  return std::string("0.") + digits;
}

enum class ParamForm { Text, Integer, Charset, Level, ContentType, Date, Flag, Skip };
struct Param {
  uint8_t code;
  std::string_view name;
  ParamForm form;
};
constexpr Param kParams[] = {
    {0x81, "charset", ParamForm::Charset},      {0x82, "version", ParamForm::Level},
    {0x83, "type", ParamForm::Integer},         {0x85, "name", ParamForm::Text},
    {0x97, "name", ParamForm::Text},            {0x86, "filename", ParamForm::Text},
    {0x98, "filename", ParamForm::Text},        {0x87, "", ParamForm::Skip},
    {0x88, "padding", ParamForm::Integer},      {0x89, "type", ParamForm::ContentType},
    {0x8A, "start", ParamForm::Text},           {0x99, "start", ParamForm::Text},
    {0x8B, "start-info", ParamForm::Text},      {0x9A, "start-info", ParamForm::Text},
    {0x8C, "comment", ParamForm::Text},         {0x9B, "comment", ParamForm::Text},
    {0x8D, "domain", ParamForm::Text},          {0x9C, "domain", ParamForm::Text},
    {0x8E, "max-age", ParamForm::Integer},      {0x8F, "path", ParamForm::Text},
    {0x9D, "path", ParamForm::Text},            {0x90, "secure", ParamForm::Flag},
    {0x91, "SEC", ParamForm::Integer},          {0x92, "MAC", ParamForm::Text},
    {0x93, "creation-date", ParamForm::Date},   {0x94, "modification-date", ParamForm::Date},
    {0x95, "read-date", ParamForm::Date},       {0x96, "size", ParamForm::Integer},
};
constexpr uint8_t kQParameter = 0x80;

std::optional<std::string> ParamText(const Param& p, const WSPValue& v) {
  switch (p.form) {
    case ParamForm::Text:
      if (v.kind != WSPValue::Kind::Text) return std::nullopt;
      return std::string(v.text);
    case ParamForm::Integer: {
      const auto n = IntegerValueOf(v);
      if (!n) return std::nullopt;
      return Decimal(*n);
    }
    case ParamForm::Charset: {
      const auto n = IntegerValueOf(v);
      if (!n || *n > UINT32_MAX) return std::nullopt;
      return std::string(GetCharsetName(static_cast<uint32_t>(*n)));
    }
    case ParamForm::Level:
      if (v.kind == WSPValue::Kind::Text) return std::string(v.text);
      if (v.kind != WSPValue::Kind::Short) return std::nullopt;
      return FieldText(Field{0, "", Form::Version}, v);
    case ParamForm::ContentType:
      if (v.kind == WSPValue::Kind::Length && !LongIntegerOf(v)) return std::nullopt;
      return WSPContentTypeName(v);
    case ParamForm::Date:
      return DateValue(v);
    case ParamForm::Flag:
    case ParamForm::Skip:
      break;
  }
  return std::nullopt;
}

// Appends "; name=value" for each parameter between cursor and end.
void AppendParameters(std::string& line, const uint8_t* cursor, const uint8_t* end) {
  while (cursor < end) {
    const uint8_t token = *cursor;
    if (token == kQParameter) {
      const uint8_t* q = cursor + 1;
      const auto v = DecodeUintvarWide(q, end);
      if (!v) return;
      if (const auto text = QValue(*v)) line += "; Q=" + *text;
      cursor = q;
      continue;
    }
    if (token >= 0x80) {
      const auto v = ReadWSPValue(cursor + 1, end);
      if (!v) return;
      const Param* p = nullptr;
      for (const Param& candidate : kParams)
        if (candidate.code == token) p = &candidate;
      if (p == nullptr) {
        if (v->kind == WSPValue::Kind::Length) return;  // an unknown parameter with a form we cannot pass
      } else if (p->form == ParamForm::Flag) {
        line += "; ";
        line += p->name;
      } else if (const auto text = ParamText(*p, *v)) {
        line += "; ";
        line += p->name;
        line += "=";
        line += *text;
      }
      cursor = v->next;
      continue;
    }
    if (token < 0x20) return;
    const auto name = ReadWSPValue(cursor, end);
    if (!name) return;
    const auto v = ReadWSPValue(name->next, end);
    if (!v) return;
    line += "; ";
    line += name->text;
    line += "=";
    if (v->kind == WSPValue::Kind::Text) {
      line += v->text;
    } else if (const auto n = IntegerValueOf(*v)) {
      line += Decimal(*n);
    }
    cursor = v->next;
  }
}

// The value at cursor: the media and the parameters the dump shows.
std::string ContentTypeLine(const uint8_t* cursor, const uint8_t* end) {
  const auto type = ReadWSPContentType(cursor, end);
  if (!type) return {};
  std::string line = type->media;
  AppendParameters(line, type->parameters.data(), type->parameters.data() + type->parameters.size());
  return line;
}

}  // namespace

void WriteMMSHeaderText(std::span<const uint8_t> block, std::string& out) {
  const uint8_t* cursor = block.data();
  const uint8_t* const end = block.data() + block.size();
  while (cursor < end) {
    const auto f = ReadWSPField(cursor, end);
    if (!f) return;
    if (f->kind == WSPField::Kind::Code) {
      if (f->code == kMMSContentType) {
        AddLine(out, "Content-type", ContentTypeLine(cursor + 1, end));
        return;
      }
      if (const Field* row = FindField(f->code))
        if (const auto text = FieldText(*row, f->value)) AddLine(out, row->label, *text);
    } else if (f->kind == WSPField::Kind::Named) {
      // An application header: its name, and its value when that is a text.
      AddLine(out, f->name, f->value.kind == WSPValue::Kind::Text ? f->value.text : std::string_view());
    }
    cursor = f->next;
  }
}

std::string MMSHeaderText(std::span<const uint8_t> block) {
  std::string out;
  WriteMMSHeaderText(block, out);
  return out;
}
