// The request parameters as a form finds them once: names only as whole names
// (in the request line also after "/" and "\"), values ending where each
// reader ends them, decoded, cut and trimmed; the body's fields read alone;
// multipart fields and uploads as sent; and the rows that read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/http/form_rows.h"
#include "shared/http/http_form.h"
#include "shared/http/http_server_request.h"

namespace {

TEST(HttpForm, EachReaderFindsAndEndsValuesByItsRule) {
  const std::string get =
      "GET /Text=path/?PhoneNumber=%2B4477+1&Text=a%20b&Cut=%4&Odd=%zz1 HTTP/1.0\r\nHost: h\r\nCookie: X=1\r\n\r\n";
  const std::string post =
      "POST /send HTTP/1.0\r\nContent-Length: 80\r\n\r\n"
      "XText=no&Text=yes+1&MMSFile=a&MMSFile=b&MMSFile=&MMSFile=d&Empty=&Blank=one two\t \r\n&SMPPOption_x=1";
  struct Case {
    const char* what;
    const std::string* request;
    const char* name;
    size_t maxChars;
    bool present;
    const char* value;
  } cases[] = {
      {"case ignored, decoded", &get, "phonenumber", 100, true, "+4477 1"},
      {"a name after \"/\" in the request line", &get, "Text", 100, true, "path/"},
      {"cut", &get, "PhoneNumber", 3, true, "+44"},
      {"cut, then trailing blanks gone", &get, "PhoneNumber", 6, true, "+4477"},
      {"a lone percent stays", &get, "Cut", 100, true, "%4"},
      {"no hexadecimal digits, no escape", &get, "Odd", 100, true, "%zz1"},
      {"header lines are never searched", &get, "Host", 100, false, ""},
      {"a header's name neither", &get, "X", 100, false, ""},
      {"whole names only", &post, "Text", 100, true, "yes 1"},
      {"present with an empty value", &post, "Empty", 100, true, ""},
      {"in the body a blank does not end the value", &post, "Blank", 100, true, "one two"},
      {"absent", &post, "Phone", 100, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerRequest request;
    ASSERT_TRUE(request.Parse(*c.request));
    const HttpForm& form = request.Form();
    EXPECT_EQ(form.Has(c.name), c.present);
    EXPECT_EQ(form.Value(c.name, c.maxChars), c.value);
    EXPECT_EQ(form.Given(c.name, c.maxChars).has_value(), c.present);
  }

  HttpServerRequest request;
  ASSERT_TRUE(request.Parse(post));
  const HttpForm& form = request.Form();
  EXPECT_EQ(form.Values("MMSFile", 100), (std::vector<std::string>{"a", "b", "", "d"}));
  // The form's own reading: up to the first empty value, and a blank ends one.
  EXPECT_EQ(form.BodyValues("MMSFile", 100), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(form.BodyValue("Blank", 100), "one");
  EXPECT_EQ(form.NamesWithPrefix("smppoption_", 100), (std::vector<std::string>{"SMPPOption_x"}));
  // The request line comes first, the body's fields alone skip it.
  HttpServerRequest both;
  ASSERT_TRUE(both.Parse("POST /?name=line HTTP/1.0\r\n\r\nname=body"));
  EXPECT_EQ(both.Form().Value("name", 100), "line");
  EXPECT_EQ(both.Form().Values("name", 100), (std::vector<std::string>{"line", "body"}));
  EXPECT_EQ(both.Form().BodyValue("name", 100), "body");
  // A text of the same layout: a mailto query.
  const HttpForm mailto = HttpForm::OfText("?subject=Hi+there&body=a%26b");
  EXPECT_EQ(mailto.Value("subject", 100), "Hi there");
  EXPECT_EQ(mailto.Value("body", 100), "a&b");
}

TEST(HttpForm, MultipartFieldsAreTheirContentAndUploadsTheirFileNames) {
  const std::string parts =
      "--XyZ\r\nContent-Disposition: form-data; name=\"Text\"\r\n\r\n50%41 a+b&c?d=e  \r\n"
      "--XyZ\r\nContent-Disposition: form-data; filename=\"C:\\pics\\a.jpg\"; name=\"MMSFile\"\r\n\r\n\xFF\xD8\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"Text\"\r\n\r\nsecond\r\n--XyZ--\r\n";
  HttpServerRequest request;
  ASSERT_TRUE(request.Parse("POST /?Text=query HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n\r\n" +
                            parts));
  const HttpForm& form = request.Form();
  ASSERT_TRUE(form.multipart());
  EXPECT_EQ(form.Values("Text", 100), (std::vector<std::string>{"query", "50%41 a+b&c?d=e", "second"}));
  EXPECT_EQ(form.BodyValue("Text", 100), "50%41 a+b&c?d=e");  // no blank ends it
  EXPECT_EQ(form.Value("MMSFile", 100), "a.jpg");
  ASSERT_EQ(form.uploads().size(), 1u);
  EXPECT_EQ(form.uploads()[0].fileName, "a.jpg");
  EXPECT_EQ(form.uploads()[0].content, "\xFF\xD8");
  EXPECT_EQ(form.FieldsText(), "Text=50%2541+a%2Bb%26c%3Fd=e&MMSFile=a.jpg&Text=second&");
}

// X(member, "Name", maxChars, Rule).
#define TEST_ROWS(X)                                  \
  X(text, "Text", 4, Text)                            \
  X(given, "Given", 10, Given)                        \
  X(absent, "Absent", 10, Given)                      \
  X(yes, "Flag", 10, YesNo)                           \
  X(pid, "pid", 10, HexByte)                          \
  X(count, "Count", 10, Decimal)                      \
  X(port, "Port", 10, Port)                           \
  X(options, "Opt_", 10, Prefixed)                    \
  X(field, "Field", 10, FormText)                     \
  X(typed, "Typed", 10, FormExact)                    \
  X(button, "Go", 1, Action)
FORM_ROWS(TestRows, TEST_ROWS);

TEST(FormRows, EachRuleReadsItsRow) {
  HttpServerRequest request;
  ASSERT_TRUE(request.Parse(
      "POST /?Text=abcdef&Given=&Flag=yes&pid=7F&Count=-12x&Port=70000&Opt_a=1&Opt_b=2&Field=query HTTP/1.0\r\n\r\n"
      "Field=body&Go.x=3&Typed=a+b%20%09+"));
  const TestRows rows = TestRows::Read(request.Form());
  EXPECT_EQ(rows.text, "abcd");
  EXPECT_TRUE(rows.given.present);
  EXPECT_FALSE(rows.given.given());
  EXPECT_FALSE(rows.absent.present);
  EXPECT_TRUE(rows.yes);
  EXPECT_EQ(rows.pid, std::optional<uint8_t>(0x7F));
  EXPECT_EQ(rows.count, -12);
  EXPECT_EQ(rows.port, std::nullopt);  // refused, never wrapped
  EXPECT_EQ(rows.options, (std::vector<std::pair<std::string, std::string>>{{"Opt_a", "1"}, {"Opt_b", "2"}}));
  EXPECT_EQ(rows.field, "body");
  EXPECT_EQ(rows.typed, "a b \t ");  // blanks at the end are part of a typed text
  EXPECT_TRUE(rows.button);
}

}  // namespace
