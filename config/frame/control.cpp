// Control kinds, labels and constructors (see control.h).
#include "config/frame/control.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "shared/text/text_util.h"

const char* ControlKindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel: return "label";
    case ControlKind::kEdit: return "edit";
    case ControlKind::kPassword: return "password";
    case ControlKind::kMultiline: return "multiline";
    case ControlKind::kCheckBox: return "check";
    case ControlKind::kRadio: return "radio";
    case ControlKind::kComboBox: return "combo";
    case ControlKind::kButton: return "button";
    case ControlKind::kGroup: return "group";
    case ControlKind::kList: return "list";
  }
  return "label";
}

std::string DisplayLabel(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '&') {
      out += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '&') {
      out += '&';
      ++i;
    }
  }
  return out;
}

Control LabelControl(std::string id, std::string text, std::string group) {
  Control c;
  c.id = std::move(id);
  c.kind = ControlKind::kLabel;
  c.value = std::move(text);
  c.group = std::move(group);
  c.marksChange = false;
  return c;
}

Control EditControl(std::string id, std::string label, std::string value, size_t limit, std::string group) {
  Control c;
  c.id = std::move(id);
  c.kind = ControlKind::kEdit;
  c.label = std::move(label);
  c.value = std::move(value);
  c.limit = limit;
  c.group = std::move(group);
  return c;
}

Control CheckBoxControl(std::string id, std::string label, bool checked, std::string group) {
  Control c;
  c.id = std::move(id);
  c.kind = ControlKind::kCheckBox;
  c.label = std::move(label);
  c.checked = checked;
  c.group = std::move(group);
  return c;
}

Control ButtonControl(std::string id, std::string label, std::string group) {
  Control c;
  c.id = std::move(id);
  c.kind = ControlKind::kButton;
  c.label = std::move(label);
  c.group = std::move(group);
  c.marksChange = false;
  return c;
}

namespace {
bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  (void)std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0';
}
}  // namespace

std::vector<size_t> ListOrder(const Control& list) {
  std::vector<size_t> order(list.rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (list.sortColumn < 0) return order;
  const size_t column = static_cast<size_t>(list.sortColumn);
  const auto cell = [&](size_t row) -> const std::string& {
    static const std::string kNone;
    return column < list.rows[row].size() ? list.rows[row][column] : kNone;
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const std::string& x = cell(a);
    const std::string& y = cell(b);
    int c = 0;
    if (IsNumber(x) && IsNumber(y)) {
      const double dx = std::strtod(x.c_str(), nullptr), dy = std::strtod(y.c_str(), nullptr);
      c = dx < dy ? -1 : dx > dy ? 1 : 0;
    } else {
      c = CompareTextNoCase(x.c_str(), y.c_str());
    }
    return list.sortAscending ? c < 0 : c > 0;
  });
  return order;
}
