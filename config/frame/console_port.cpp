// The console's UI port (see console_port.h).
#include "config/frame/console_port.h"

#include <unistd.h>

#include <string>

#include "shared/text/text_util.h"

namespace {

// Texts carry CR LF line breaks; a terminal wants LF.
std::string ConsoleText(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Dropping every CR turns "a\r\nb" into "a\nb".
    if (c != '\r') out += c;
  }
  return out;
}

}  // namespace

ConsolePort::ConsolePort(UiClock& clock, std::FILE* in, std::FILE* out, std::FILE* err)
    : clock_(clock), in_(in), out_(out), err_(err) {}

int ConsolePort::Box(const BoxRequest& box) {
  const std::vector<int> answers = BoxAnswers(box.buttons);
  // A box with one answer, such as OK, is only printed and returns that answer. Two or more
  // answers make it a question.
  const bool question = answers.size() > 1;
  std::FILE* to = box.icon == BoxIcon::kError ? err_ : out_;
  std::fprintf(to, "%s\n", ConsoleText(box.text).c_str());
  if (!question) {
    std::fflush(to);
    return answers.front();
  }
  // Without a terminal nobody answers: the careful answer.
  if (in_ == nullptr || !::isatty(::fileno(in_))) {
    std::fprintf(to, "(no terminal to answer on: No)\n");
    std::fflush(to);
    return kIdNo;
  }
  std::string choices;
  for (int a : answers) {
    std::string name = BoxAnswerName(a);
    // Names are shown with a capital first letter, giving a prompt such as "[Yes/No/Cancel]? ".
    name[0] = CharToUpper(name[0]);
    choices += (choices.empty() ? "" : "/") + name;
  }
  for (;;) {
    std::fprintf(to, "[%s]? ", choices.c_str());
    std::fflush(to);
    char line[64];
    // End of input answers No, as when there is no terminal.
    if (std::fgets(line, sizeof line, in_) == nullptr) return kIdNo;
    std::string answer(line);
    TrimTrailingBlanks(answer);
    for (int a : answers) {
      const std::string name = BoxAnswerName(a);
      // Either the whole name or its first letter, in any case, picks the answer. Anything else, a
      // blank line included, repeats the prompt.
      if (!answer.empty() && (TextEqualsNoCase(answer, name) || TextEqualsNoCase(answer, name.substr(0, 1))))
        return a;
    }
  }
}

int ConsolePort::Modal(FormModel& dialog) {
  (void)dialog;
  return kIdCancel;  // the switches show no dialog
}

void ConsolePort::ShowFile(const std::string& path, const std::string& contentType) {
  (void)contentType;
  std::fprintf(out_, "%s\n", path.c_str());
}

void ConsolePort::OpenManual(const std::string& path) { std::fprintf(out_, "Manual: %s\n", path.c_str()); }

int ConsolePort::Choose(const std::string& title, const std::vector<std::string>& entries) {
  (void)title;
  (void)entries;
  // -1 names no entry, so the caller sees nothing chosen.
  return -1;
}
