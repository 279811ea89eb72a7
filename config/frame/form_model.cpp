// The form model's controls and the user's acts on them (see form_model.h).
#include "config/frame/form_model.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shared/text/text_util.h"

namespace {
// This is how many characters of the stored value SetItemTextIfChanged compares, counted by
// Utf8CharacterBytes.
constexpr size_t kItemTextRead = 500;
}  // namespace

FormModel::FormModel(std::string title) : title_(std::move(title)) {}
FormModel::~FormModel() = default;

Control& FormModel::Add(Control control) {
  controls_.push_back(std::move(control));
  // The reference lasts only until the next Add, which may move the vector's elements.
  return controls_.back();
}

Control* FormModel::Find(std::string_view id) {
  for (Control& c : controls_) {
    // The search is linear, and with duplicate ids the control added first wins.
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Control* FormModel::Find(std::string_view id) const {
  for (const Control& c : controls_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

Control& FormModel::At(std::string_view id) {
  Control* c = Find(id);
  // A missing id is a programming error: the message names the form and the control, then the
  // program aborts. Text and Checked use Find instead and answer empty or false.
  if (c == nullptr) {
    std::fprintf(stderr, "Tarsk: form \"%s\" has no control \"%.*s\"\n", title_.c_str(), static_cast<int>(id.size()),
                 id.data());
    std::abort();
  }
  return *c;
}

std::string FormModel::Text(std::string_view id) const {
  const Control* c = Find(id);
  return c ? c->value : std::string();
}

void FormModel::SetText(std::string_view id, std::string text) { At(id).value = std::move(text); }

bool FormModel::SetItemTextIfChanged(std::string_view id, std::string_view text) {
  Control& c = At(id);
  const std::string_view current = std::string_view(c.value).substr(0, Utf8CharacterBytes(c.value, kItemTextRead));
  // The comparison ignores case, so a change of case alone is not written and the method returns
  // false.
  if (TextEqualsNoCase(current, text)) return false;
  c.value = std::string(text);
  return true;
}

void FormModel::Enable(std::string_view id, bool enabled) { At(id).enabled = enabled; }
void FormModel::Show(std::string_view id, bool visible) { At(id).visible = visible; }
bool FormModel::Checked(std::string_view id) const {
  const Control* c = Find(id);
  return c && c->checked;
}
void FormModel::SetChecked(std::string_view id, bool checked) { At(id).checked = checked; }

void FormModel::RejectField(std::string_view id, const std::string& text, const std::string& title) {
  BoxRequest box;
  box.text = text;
  box.title = title;
  box.icon = BoxIcon::kError;
  (void)port().Box(box);
  At(id).error = text;
  Focus(id);
}

void FormModel::Perform(const std::string& id, CommandKind kind, const std::string& value) {
  Control* c = Find(id);
  // Acts on missing, disabled or hidden controls are ignored and reach no OnCommand.
  if (c == nullptr || !c->enabled || !c->visible) return;
  bool changed = false;
  switch (kind) {
    case CommandKind::kChange: {
      if (c->kind != ControlKind::kEdit && c->kind != ControlKind::kPassword && c->kind != ControlKind::kMultiline)
        return;
      // The browser shows stored bytes that are no UTF-8 as U+FFFD; the same
      // text coming back is the stored value unchanged.
      if (value == Utf8Replaced(c->value)) return;
      // With a limit, the text is cut where Utf8CharacterBytes ends limit characters. If the cut
      // text equals the stored value, nothing changes.
      std::string text = c->limit > 0 ? value.substr(0, Utf8CharacterBytes(value, c->limit)) : value;
      if (text == c->value) return;
      c->value = std::move(text);
      changed = true;
      break;
    }
    case CommandKind::kClick:
      if (c->kind == ControlKind::kCheckBox) {
        c->checked = !c->checked;
        changed = true;
      } else if (c->kind == ControlKind::kRadio) {
        if (!c->checked) {
          for (Control& other : controls_) {
            // This also clears the clicked button, since it belongs to its own group, and it is
            // set again below. Clicking an already checked radio button changes nothing.
            if (other.kind == ControlKind::kRadio && other.radioGroup == c->radioGroup) other.checked = false;
          }
          c = Find(id);
          c->checked = true;
          changed = true;
        }
      } else if (c->kind != ControlKind::kButton) {
        return;
      }
      break;
    case CommandKind::kSelect: {
      if (c->kind == ControlKind::kList) {
        // List choices never mark the page changed, and an unchanged or refused choice ends here.
        if (!ChooseRows(*c, value)) return;
        break;
      }
      // A non-numeric value reads as 0 and -1 clears the choice. Choosing the current index is
      // ignored.
      const int index = std::atoi(value.c_str());
      const size_t count = c->items.size();
      if (index < -1 || index >= static_cast<int>(count) || index == c->selected) return;
      c->selected = index;
      // Only a combo box copies the item into value and counts as an edit.
      if (c->kind == ControlKind::kComboBox) {
        c->value = index >= 0 ? c->items[static_cast<size_t>(index)] : std::string();
        changed = true;
      }
      break;
    }
    case CommandKind::kActivate:
      // A row of rows since replaced is not the row the user meant.
      if (c->kind != ControlKind::kList || !ActsOnGeneration(*c, value)) return;
      break;
    case CommandKind::kKey:
    case CommandKind::kFind:
      if (c->kind != ControlKind::kList) return;
      break;
    case CommandKind::kSort: {
      const int column = std::atoi(value.c_str());
      if (c->kind != ControlKind::kList || !c->sortable || column < 0 || column >= static_cast<int>(c->columns.size()))
        return;
      // Clicking a new column sorts it ascending, and clicking it again flips the order, so column
      // 1 clicked twice ends descending.
      c->sortAscending = c->sortColumn == column ? !c->sortAscending : true;
      c->sortColumn = column;
      break;
    }
  }
  // The error is cleared and Edited called before OnCommand, so the page is already marked changed
  // when it reacts.
  if (changed) {
    c->error.clear();
    Edited(*c);
  }
  OnCommand(id, kind);
}

void FormModel::EndDialog(int result) {
  // This only records the end and the result for the caller.
  ended_ = true;
  result_ = result;
}
