// Box styles and names (see ui_port.h).
#include "config/frame/ui_port.h"

#include <utility>

namespace {
// The low four bits choose the buttons, the next four the icon and the next four the default
// button.
constexpr unsigned kButtonsMask = 0x0Fu;
constexpr unsigned kIconMask = 0xF0u;
constexpr unsigned kDefaultMask = 0xF00u;
}  // namespace

// Example: style 0x124 gives kYesNo from 0x4, kQuestion from 0x20 and default button 1 from 0x100.
// Button values other than 1, 3 and 4 fall back to a lone OK, and unlisted icon values to none.
BoxRequest BoxFromStyle(std::string text, std::string title, unsigned style) {
  BoxRequest box;
  box.text = std::move(text);
  box.title = std::move(title);
  switch (style & kButtonsMask) {
    case 0x1: box.buttons = BoxButtons::kOkCancel; break;
    case 0x3: box.buttons = BoxButtons::kYesNoCancel; break;
    case 0x4: box.buttons = BoxButtons::kYesNo; break;
    default: box.buttons = BoxButtons::kOk; break;
  }
  switch (style & kIconMask) {
    case 0x10: box.icon = BoxIcon::kError; break;
    case 0x20: box.icon = BoxIcon::kQuestion; break;
    case 0x30: box.icon = BoxIcon::kWarning; break;
    case 0x40: box.icon = BoxIcon::kInformation; break;
    default: box.icon = BoxIcon::kNone; break;
  }
  const int defaultButton = static_cast<int>((style & kDefaultMask) >> 8);
  // A default index naming no button is dropped and stays 0: style 0x200 with OK alone keeps the
  // first button as default.
  if (defaultButton < static_cast<int>(BoxAnswers(box.buttons).size())) box.defaultButton = defaultButton;
  return box;
}

// The answers come in the buttons' left-to-right order, so defaultButton indexes into this list.
std::vector<int> BoxAnswers(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kOk: return {kIdOk};
    case BoxButtons::kOkCancel: return {kIdOk, kIdCancel};
    case BoxButtons::kYesNoCancel: return {kIdYes, kIdNo, kIdCancel};
    case BoxButtons::kYesNo: return {kIdYes, kIdNo};
  }
  return {kIdOk};
}

const char* BoxAnswerName(int answer) {
  switch (answer) {
    case kIdOk: return "ok";
    case kIdCancel: return "cancel";
    case kIdYes: return "yes";
    case kIdNo: return "no";
  }
  // An answer that is none of the four gets an empty name.
  return "";
}

const char* BoxIconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kNone: return "";
    case BoxIcon::kError: return "error";
    case BoxIcon::kQuestion: return "question";
    case BoxIcon::kWarning: return "warning";
    case BoxIcon::kInformation: return "information";
  }
  return "";
}
