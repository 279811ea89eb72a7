// The MMS header dump (see mms_header_text.h). The field table below is the
// one place that knows each field's label and value form; the labels of
// 0x83-0x98 are the short forms the header files have always used.
#include "gateway/wap/mms_header_text.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "gateway/wap/mms_values.h"
#include "codec/wsp_numbers.h"
#include "shared/http/http_date.h"

namespace {

struct Token {
  uint8_t octet;
  std::string_view name;
};
using Tokens = std::span<const Token>;

enum class Form {
  Text,            // a text; other forms nothing
  TextOrEncoded,   // a text, or a charset-tagged text as an encoded word
  Subject,         // as TextOrEncoded, but a utf-8 text as its bytes
  Date,            // Long-integer seconds
  Choice,          // one of the tokens; other values nothing
  ChoiceOrNumber,  // one of the tokens, else the octet in decimal
  Time,            // length, 0x80 and a date, or 0x81 and seconds
  From,            // length, 0x80 and an address, or 0x81
  Version,         // short integer major.minor (minor 15 left out)
  LongInteger,     // Long-integer in decimal
  IntegerValue,    // Integer-value in decimal
  CountAndText,    // length, count, address
  CountAndDate,    // length, count, date
  TokenAndText,    // length, one of the tokens, text
  TokenAndNumber,  // length, one of the tokens, Integer-value
  ContentType,
};

struct Field {
  uint8_t code;
  std::string_view label;
  Form form;
  Tokens tokens = {};
};

constexpr Token kYesNo[] = {{0x80, "Yes"}, {0x81, "No"}};
constexpr Token kMessageClass[] = {{0x80, "Personal"}, {0x81, "Advertisement"}, {0x82, "Informational"},
                                   {0x83, "Auto"}};
constexpr Token kMessageType[] = {
    {0x80, "m-send-req"},        {0x81, "m-send-conf"},        {0x82, "m-notification-ind"},
    {0x83, "m-notifyresp-ind"},  {0x84, "m-retrieve-conf"},    {0x85, "m-acknowledge-ind"},
    {0x86, "m-delivery-ind"},    {0x87, "m-read-rec-ind"},     {0x88, "m-read-orig-ind"},
    {0x89, "m-forward-req"},     {0x8A, "m-forward-conf"},     {0x8B, "m-mbox-store-req"},
    {0x8C, "m-mbox-store-conf"}, {0x8D, "m-mbox-view-req"},    {0x8E, "m-mbox-view-conf"},
    {0x8F, "m-mbox-upload-req"}, {0x90, "m-mbox-upload-conf"}, {0x91, "m-mbox-delete-req"},
    {0x92, "m-mbox-delete-conf"}, {0x93, "m-mbox-descr"}};
constexpr Token kPriority[] = {{0x80, "low"}, {0x81, "normal"}, {0x82, "high"}};
constexpr Token kResponseStatus[] = {
    {0x80, "Ok"},
    {0x81, "Error-unspecified"},
    {0x82, "Error-service-denied"},
    {0x83, "Error-message-format-corrupt"},
    {0x84, "Error-sending-address-unresolved"},
    {0x85, "Error-message-not-found"},
    {0x86, "Error-network-problem"},
    {0x87, "Error-content-not-accepted"},
    {0x88, "Error-unsupported-message"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-sending-address-unresolved"},
    {0xC2, "Error-transient-message-not-found"},
    {0xC3, "Error-transient-network-problem"},
    {0xC4, "Error-transient-partial-success"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-sending-address-unresolved"},
    {0xE4, "Error-permanent-message-not-found"},
    {0xE5, "Error-permanent-content-not-accepted"},
    {0xE6, "Error-permanent-reply-charging-limitations-not-met"},
    {0xE7, "Error-permanent-reply-charging-request-not-accepted"},
    {0xE8, "Error-permanent-reply-charging-forwarding-denied"},
    {0xE9, "Error-permanent-reply-charging-not-supported"},
    {0xEA, "Error-permanent-address-hiding-not-supported"},
};
constexpr Token kSenderVisibility[] = {{0x80, "Hide"}, {0x81, "Show"}};
constexpr Token kStatus[] = {{0x80, "Expired"},      {0x81, "Retrieved"},     {0x82, "Rejected"},
                             {0x83, "Deferred"},     {0x84, "Unrecognised"},  {0x85, "Indeterminate"},
                             {0x86, "Forwarded"},    {0x87, "Unreachable"}};
constexpr Token kRetrieveStatus[] = {
    {0x80, "Ok"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-message-not-found"},
    {0xC2, "Error-transient-network-problem"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-not-found"},
    {0xE3, "Error-permanent-content-unsupported"},
};
constexpr Token kReadStatus[] = {{0x80, "Read"}, {0x81, "Deleted"}};
constexpr Token kReplyCharging[] = {{0x80, "Requested"}, {0x81, "Requested-text"}, {0x82, "Accepted"},
                                    {0x83, "Accepted-text"}};
constexpr Token kMMState[] = {{0x80, "Draft"}, {0x81, "Sent"}, {0x82, "New"}, {0x83, "Retrieved"},
                              {0x84, "Forwarded"}};
constexpr Token kMMFlags[] = {{0x80, "Add-token"}, {0x81, "Remove-token"}, {0x82, "Filter-token"}};
constexpr Token kStoreStatus[] = {
    {0x80, "Success"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-network-problem"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-message-not-found"},
    {0xE4, "Error-permanent-mmbox-full"},
};
constexpr Token kMboxTotals[] = {{0x80, "Message-total-token"}, {0x81, "Size-total-token"}};
constexpr Token kMboxQuotas[] = {{0x80, "Message-quota-token"}, {0x81, "Size-quota-token"}};
constexpr Token kRetrievalMode[] = {{0x80, "Manual"}};
constexpr Token kContentClass[] = {{0x80, "text"},        {0x81, "image-basic"},   {0x82, "image-rich"},
                                   {0x83, "video-basic"}, {0x84, "video-rich"},    {0x85, "megapixel"},
                                   {0x86, "content-basic"}, {0x87, "content-rich"}};
constexpr Token kCancelStatus[] = {{0x80, "Cancel Request Successfully received"},
                                   {0x81, "Cancel Request corrupted"}};

// Codes without a row (0x80, 0xA8, 0xAE, 0xB0, 0xB2, 0xC0 and above) are
// unknown fields: skipped, nothing written.
constexpr Field kFields[] = {
    {0x81, "Bcc", Form::Text},
    {0x82, "Cc", Form::Text},
    {0x83, "Content-location", Form::Text},
    {0x84, "Content-type", Form::ContentType},
    {0x85, "Date", Form::Date},
    {0x86, "Delivery-report", Form::Choice, kYesNo},
    {0x87, "Delivery-time", Form::Time},
    {0x88, "Expiry", Form::Time},
    {0x89, "From", Form::From},
    {0x8A, "Message-class", Form::Choice, kMessageClass},
    {0x8B, "Message-id", Form::Text},
    {0x8C, "Message-type", Form::Choice, kMessageType},
    {0x8D, "MMS-version", Form::Version},
    {0x8E, "Message-size", Form::LongInteger},
    {0x8F, "Priority", Form::Choice, kPriority},
    {0x90, "Read-reply", Form::Choice, kYesNo},
    {0x91, "Report-allowed", Form::Choice, kYesNo},
    {0x92, "Response-status", Form::ChoiceOrNumber, kResponseStatus},
    {0x93, "Response-text", Form::Text},
    {0x94, "Sender-visibility", Form::Choice, kSenderVisibility},
    {0x95, "Status", Form::ChoiceOrNumber, kStatus},
    {0x96, "Subject", Form::Subject},
    {0x97, "To", Form::Text},
    {0x98, "Transaction-id", Form::Text},
    {0x99, "X-Mms-Retrieve-Status", Form::ChoiceOrNumber, kRetrieveStatus},
    {0x9A, "X-Mms-Retrieve-Text", Form::TextOrEncoded},
    {0x9B, "X-Mms-Read-Status", Form::Choice, kReadStatus},
    {0x9C, "X-Mms-Reply-Charging", Form::Choice, kReplyCharging},
    {0x9D, "X-Mms-Reply-Charging-Deadline", Form::Time},
    {0x9E, "X-Mms-Reply-Charging-ID", Form::Text},
    {0x9F, "X-Mms-Reply-Charging-Size", Form::LongInteger},
    {0xA0, "X-Mms-Previously-Sent-By", Form::CountAndText},
    {0xA1, "X-Mms-Previously-Sent-Date", Form::CountAndDate},
    {0xA2, "X-Mms-Store", Form::Choice, kYesNo},
    {0xA3, "X-Mms-MM-State", Form::Choice, kMMState},
    {0xA4, "X-Mms-MM-Flags", Form::TokenAndText, kMMFlags},
    {0xA5, "X-Mms-Store-Status", Form::ChoiceOrNumber, kStoreStatus},
    {0xA6, "X-Mms-Store-Status-Text", Form::TextOrEncoded},
    {0xA7, "X-Mms-Stored", Form::Choice, kYesNo},
    {0xA9, "X-Mms-Totals", Form::Choice, kYesNo},
    {0xAA, "X-Mms-Mbox-Totals", Form::TokenAndNumber, kMboxTotals},
    {0xAB, "X-Mms-Quotas", Form::Choice, kYesNo},
    {0xAC, "X-Mms-Mbox-Quotas", Form::TokenAndNumber, kMboxQuotas},
    {0xAD, "X-Mms-Message-Count", Form::IntegerValue},
    {0xAF, "X-Mms-Start", Form::IntegerValue},
    {0xB1, "X-Mms-Distribution-Indicator", Form::Choice, kYesNo},
    {0xB3, "X-Mms-Limit", Form::IntegerValue},
    {0xB4, "X-Mms-Recommended-Retrieval-Mode", Form::Choice, kRetrievalMode},
    {0xB5, "X-Mms-Recommended-Retrieval-Mode", Form::TextOrEncoded},
    {0xB6, "X-Mms-Status-Text", Form::TextOrEncoded},
    {0xB7, "X-Mms-Applic-ID", Form::Text},
    {0xB8, "X-Mms-Reply-Applic-ID", Form::Text},
    {0xB9, "X-Mms-Aux-Applic-Info", Form::Text},
    {0xBA, "X-Mms-Content-Class", Form::ChoiceOrNumber, kContentClass},
    {0xBB, "X-Mms-DRM-Content", Form::Choice, kYesNo},
    {0xBC, "X-Mms-Adaptation-Allowed", Form::Choice, kYesNo},
    {0xBD, "X-Mms-Replace-ID", Form::Text},
    {0xBE, "X-Mms-Cancel-ID", Form::Text},
    {0xBF, "X-Mms-Cancel-Status", Form::Choice, kCancelStatus},
};

const Field* FindField(uint8_t code) {
  for (const Field& f : kFields)
    if (f.code == code) return &f;
  return nullptr;
}

const Token* FindToken(Tokens tokens, uint8_t octet) {
  for (const Token& t : tokens)
    if (t.octet == octet) return &t;
  return nullptr;
}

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

std::string ContentTypeName(const WSPValue& v) {
  if (v.kind == WSPValue::Kind::Short) return std::string(GetWSPContentTypeName(v.octet));
  if (v.kind == WSPValue::Kind::Text) return std::string(v.text);
  const auto code = LongIntegerOf(v);
  return std::string(code && *code <= kLastDecodedContentType ? GetWSPContentTypeName(static_cast<uint32_t>(*code))
                                                              : kUnknownContentTypeName);
}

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
      return ContentTypeName(v);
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

std::string ContentTypeLine(const WSPValue& v) {
  std::string line;
  if (v.kind != WSPValue::Kind::Length) return ContentTypeName(v);
  const uint8_t* end = v.body.data() + v.body.size();
  const auto media = ReadWSPValue(v.body.data(), end);
  if (!media) return line;
  line = ContentTypeName(*media);
  AppendParameters(line, media->next, end);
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
        AddLine(out, "Content-type", ContentTypeLine(f->value));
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
