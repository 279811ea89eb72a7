// The parameters of one request, found once: the name=value pairs of the
// request line (its query, and names after any "/" or "\"), then those of
// the body (a URL-encoded form, or a multipart form's fields and uploads).
// The server frame's request holds one (HttpServerRequest::Form), read by
// the web port's kinds and pages through their parameter rows (form_rows.h);
// the HTTP link and the 2-way commands read texts of that layout with OfText.
//
// The reading rules are the interface's own: names are compared without
// regard to case and only as whole names (in the request line after its
// start, "/", "\", "?" or "&"; in the body after its start, "?" or "&");
// values run to "?" or "&" (in the request line also to a blank), "%XX"
// gives that byte and "+" a blank; a value is cut at its maximum length and
// then loses the characters at or below a blank at its end. A multipart
// field's value is its content as sent (an upload's: the file name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HttpServerRequest;

// No cut: the whole value.
inline constexpr size_t kWholeValue = static_cast<size_t>(-1);

// "%XX" as that byte (a "%" without two hexadecimal digits stays), and "+"
// as a blank when plusIsBlank; at most maxChars characters.
std::string PercentDecoded(std::string_view text, bool plusIsBlank, size_t maxChars = kWholeValue);

class HttpForm {
 public:
  HttpForm() = default;
  HttpForm(HttpForm&&) = default;
  HttpForm& operator=(HttpForm&&) = default;
  // The fields point into the form's own names: never copied.
  HttpForm(const HttpForm&) = delete;
  HttpForm& operator=(const HttpForm&) = delete;
  // The request as the frame parsed it; the form points into it.
  explicit HttpForm(const HttpServerRequest& request);
  // A text laid out as a request: its first line (up to a control
  // character), then what follows its header block. The form points into it.
  static HttpForm OfText(std::string_view text);

  // ---- Anywhere: the request line first, then the body ----------------------------------
  // Present: the name followed by "=" occurs at all (an empty value counts).
  bool Has(std::string_view name) const;
  // The first value, "" when absent.
  std::string Value(std::string_view name, size_t maxChars) const;
  std::optional<std::string> Given(std::string_view name, size_t maxChars) const;
  // Every value of the name, in order (empty ones too).
  std::vector<std::string> Values(std::string_view name, size_t maxChars) const;
  // The names (as sent, up to "=", "?" or "&") that begin with prefix, in order.
  std::vector<std::string> NamesWithPrefix(std::string_view prefix, size_t maxChars) const;

  // ---- The body alone: a form's fields, whose values also end at a blank -----------------
  std::string BodyValue(std::string_view name, size_t maxChars) const;
  // The values in order, up to the first empty or missing one.
  std::vector<std::string> BodyValues(std::string_view name, size_t maxChars) const;
  // The body's value exactly as sent, decoded, with nothing trimmed at its
  // end: the text a user typed (the configuration program's acts).
  std::string ExactBodyValue(std::string_view name, size_t maxChars) const;

  // ---- Multipart forms -------------------------------------------------------------------
  struct Upload {
    std::string fileName;       // after the client's last "\" or "/"; may be empty
    std::string_view content;
  };
  bool multipart() const { return multipart_; }
  // The parts that carried a file name, in order.
  const std::vector<Upload>& uploads() const { return uploads_; }
  // The multipart fields as a URL-encoded body ("name=value&" each), for the trace.
  std::string FieldsText() const;

 private:
  enum class Where : uint8_t { kRequestLine, kBody, kPart };
  struct Field {
    std::string_view name;   // as sent, up to "=", "?" or "&"
    std::string_view value;  // as sent, up to its end (nothing without "=")
    bool hasValue = false;
    Where where = Where::kBody;
  };
  void AddFieldsOf(std::string_view text, Where where);
  void AddParts(std::string_view head, std::string_view body);
  const Field* Nth(std::string_view name, size_t n, bool bodyOnly) const;
  static std::string Read(const Field& field, bool bodyOnly, size_t maxChars, bool trim = true);

  std::vector<Field> fields_;
  std::deque<std::string> partTexts_;  // the multipart fields' names and file names, which fields_ point into
  std::vector<Upload> uploads_;
  bool multipart_ = false;
};
