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
  // This is the fallback for a value outside the enumerators.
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
  // Labels and buttons hold no value the user edits, so they never mark the page changed.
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

Control ComboBoxControl(std::string id, std::string label, std::vector<std::string> items, std::string group) {
  Control c;
  c.id = std::move(id);
  c.kind = ControlKind::kComboBox;
  c.label = std::move(label);
  c.items = std::move(items);
  // An empty combo box selects nothing (-1) and has empty text.
  c.selected = c.items.empty() ? -1 : 0;
  c.value = c.items.empty() ? std::string() : c.items[0];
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
  // The whole text must parse: "12" is a number, but "12 kB" and "12 " are not.
  return end != nullptr && *end == '\0';
}
}  // namespace

std::vector<size_t> ListOrder(const Control& list) {
  std::vector<size_t> order(list.rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Without a sort column, the shown order is the model's own.
  if (list.sortColumn < 0) return order;
  const size_t column = static_cast<size_t>(list.sortColumn);
  const auto cell = [&](size_t row) -> const std::string& {
    static const std::string kNone;
    // A row shorter than the sort column sorts as an empty cell.
    return column < list.rows[row].size() ? list.rows[row][column] : kNone;
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const std::string& x = cell(a);
    const std::string& y = cell(b);
    int c = 0;
    // Cells compare by value only when both are numbers, so "9" comes before "10", while "9"
    // against "abc" compares as text.
    if (IsNumber(x) && IsNumber(y)) {
      const double dx = std::strtod(x.c_str(), nullptr), dy = std::strtod(y.c_str(), nullptr);
      c = dx < dy ? -1 : dx > dy ? 1 : 0;
    } else {
      c = CompareTextNoCase(x.c_str(), y.c_str());
    }
    // Descending flips the comparison. Either way, stable_sort keeps rows with equal cells in the
    // model's order.
    return list.sortAscending ? c < 0 : c > 0;
  });
  return order;
}

void ReplaceRows(Control& list, std::vector<std::vector<std::string>> rows) {
  // Identical rows keep the generation, so acts that name it still apply.
  if (rows == list.rows) return;
  list.rows = std::move(rows);
  ++list.generation;
  const int count = static_cast<int>(list.rows.size());
  std::erase_if(list.selection, [&](int row) { return row >= count; });
  // A single surviving choice is held by selected alone, as ChooseRows keeps it. With no rows
  // left, selected becomes -1.
  if (list.selection.size() < 2) list.selection.clear();
  if (list.selected >= count) list.selected = count - 1;
}

std::vector<int> ChosenRows(const Control& list) {
  if (!list.selection.empty()) return list.selection;
  if (list.selected >= 0 && static_cast<size_t>(list.selected) < list.rows.size()) return {list.selected};
  return {};
}

bool ActsOnGeneration(const Control& list, std::string_view value) {
  const size_t at = value.find('@');
  // A value with no "@" names no generation and is accepted.
  if (at == std::string_view::npos) return true;
  const std::string generation(value.substr(at + 1));
  char* end = nullptr;
  const unsigned long long named = std::strtoull(generation.c_str(), &end, 10);
  // "3@7" acts only on generation 7, while "3@" and "3@7x" are refused.
  return !generation.empty() && *end == '\0' && named == list.generation;
}

bool ChooseRows(Control& list, const std::string& value) {
  if (!ActsOnGeneration(list, value)) return false;
  const std::string_view rows = std::string_view(value).substr(0, value.find('@'));
  std::vector<int> chosen;
  int last = -1;
  // Each comma-separated item must be an integer from -1 to the row count minus 1. The "<=" also
  // reads an empty last item, so both "" and "2," are refused.
  for (size_t at = 0; at <= rows.size();) {
    const size_t comma = std::min(rows.find(',', at), rows.size());
    const std::string item(rows.substr(at, comma - at));
    char* end = nullptr;
    const long row = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || row < -1 || row >= static_cast<long>(list.rows.size())) return false;
    last = static_cast<int>(row);
    if (row >= 0) chosen.push_back(last);
    at = comma + 1;
  }
  if (chosen.size() > 1 && !list.multiSelect) return false;
  if (last == -1 && !chosen.empty()) return false;  // "none" stands alone
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  // For example, "2,0,2" in a three-row multi-choice list gives selected 2 and selection {0,2}. A
  // single distinct row leaves selection empty.
  if (chosen.size() < 2) chosen.clear();
  // Choosing what is already chosen reports no change, so Perform returns without calling
  // OnCommand.
  if (last == list.selected && chosen == list.selection) return false;
  list.selected = last;
  list.selection = std::move(chosen);
  return true;
}
