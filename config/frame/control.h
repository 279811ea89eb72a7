// The controls of a form model: what a page or dialog shows, as data. The
// models change them; the UI ports show them (the browser as form fields, the
// scripted port to tests). Used by every page and dialog of the
// configuration program and by the pages libraries add (config_pages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The kinds, numbered as the library page interface numbers them.
enum class ControlKind : int {
  kLabel = 0,
  kEdit = 1,
  kPassword = 2,
  kMultiline = 3,
  kCheckBox = 4,
  kRadio = 5,
  kComboBox = 6,
  kButton = 7,
  kGroup = 8,
  kList = 9,
};
const char* ControlKindName(ControlKind kind);  // "label", "edit", ...

// A list control's table: columns and the rows of their cells. The port
// shows one page of rows at a time (the view's paging); a list the model
// lets sort is shown sorted by its sort column.
struct ListColumn {
  std::string title;
  int width = 0;  // characters; 0: as wide as it needs
};

struct Control {
  std::string id;        // the model's name for it, unique in its form
  ControlKind kind = ControlKind::kLabel;
  std::string label;     // the dialog's text, "&" and all: DisplayLabel drops it
  std::string value;     // the text as stored: bytes as read, not necessarily UTF-8
  bool enabled = true;
  bool visible = true;
  size_t limit = 0;      // an edit's limit in characters (0: none), cut as an edit cuts
  std::string group;     // the caption of the group box it stands in, or empty
  bool checked = false;  // check boxes and radio buttons
  std::string radioGroup;  // radio buttons of one name exclude each other
  std::vector<std::string> items;  // a combo box's choices
  int selected = -1;               // the chosen item or row, -1 for none
  bool red = false;                // a status text shown in red
  bool defaultButton = false;      // the button Enter presses
  // An edit of this control marks the page changed (the pages' convention:
  // edits, clicks of check boxes and radio buttons, combo box choices).
  bool marksChange = true;
  // Lists: the columns, the rows, whether a click on a header sorts, and the
  // sort the model keeps (column index, ascending), -1 for none.
  std::vector<ListColumn> columns;
  std::vector<std::vector<std::string>> rows;
  bool sortable = false;
  int sortColumn = -1;
  bool sortAscending = true;
  // The page of rows the view shows: the port moves it, the model need not know.
  size_t firstRow = 0;
  // Lists that let several rows be chosen: every chosen row, ascending
  // (selected is the one chosen last). A single choice leaves it empty.
  bool multiSelect = false;
  std::vector<int> selection;
  // The rows' generation: the model counts it up when it replaces its rows
  // (ReplaceRows), and an act naming a row of another generation is refused.
  uint64_t generation = 0;
  // Set by a failed check (the error box shown, the focus put here); cleared
  // by the next edit of the control.
  std::string error;
};

// The label as shown: "&" marks the access key and is dropped, "&&" is one "&".
std::string DisplayLabel(std::string_view label);

// The rows of a list in the order shown: by the sort column when there is one
// (numbers by value, texts without regard to case), else as the model keeps them.
std::vector<size_t> ListOrder(const Control& list);
// Puts rows in the list; the generation moves on when they differ from the
// rows it had, and a selection that no longer names a row is dropped.
void ReplaceRows(Control& list, std::vector<std::vector<std::string>> rows);
// The rows chosen: the selection, else the selected row, else none.
std::vector<int> ChosenRows(const Control& list);
// False when a list act's value names another generation ("...@<n>") than
// the list's; a value without one names the rows as they are.
bool ActsOnGeneration(const Control& list, std::string_view value);
// A list act's value: "<row>[,<row>...][@<generation>]". False (nothing
// changed) for a row out of range, several rows in a single-choice list, or
// another generation than the list's.
[[nodiscard]] bool ChooseRows(Control& list, const std::string& value);
// Rows a view shows at a time.
constexpr size_t kListPageRows = 100;

// Control constructors for the common kinds.
Control LabelControl(std::string id, std::string text, std::string group = {});
Control EditControl(std::string id, std::string label, std::string value, size_t limit, std::string group = {});
Control CheckBoxControl(std::string id, std::string label, bool checked, std::string group = {});
Control ButtonControl(std::string id, std::string label, std::string group = {});
// A drop-down list showing its first item (none when it has none).
Control ComboBoxControl(std::string id, std::string label, std::vector<std::string> items = {},
                        std::string group = {});
