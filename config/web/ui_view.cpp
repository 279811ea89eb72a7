// The view state's JSON (see ui_view.h).
#include "config/web/ui_view.h"

#include <algorithm>

#include "config/frame/property_sheet.h"
#include "config/frame/ui_session.h"
#include "config/web/json_text.h"

namespace {

// Members that apply to every control come first. checked, radioGroup, items, selected and the
// list members appear only for the kinds that use them, and red, default and error appear only
// when set, so an absent one means false or empty.
void WriteControl(JsonWriter& w, const Control& c) {
  w.BeginObject();
  w.Member("id", c.id).Member("kind", ControlKindName(c.kind)).Member("label", DisplayLabel(c.label));
  w.Member("value", c.value).Member("enabled", c.enabled).Member("visible", c.visible);
  w.Member("limit", static_cast<int64_t>(c.limit)).Member("group", c.group);
  if (c.kind == ControlKind::kCheckBox || c.kind == ControlKind::kRadio) w.Member("checked", c.checked);
  if (c.kind == ControlKind::kRadio) w.Member("radioGroup", c.radioGroup);
  if (c.kind == ControlKind::kComboBox) {
    w.Key("items").BeginArray();
    for (const std::string& item : c.items) w.String(item);
    w.EndArray();
  }
  if (c.kind == ControlKind::kComboBox || c.kind == ControlKind::kList) w.Member("selected", c.selected);
  if (c.red) w.Member("red", true);
  if (c.defaultButton) w.Member("default", true);
  if (!c.error.empty()) w.Member("error", c.error);
  if (c.kind == ControlKind::kList) {
    w.Key("columns").BeginArray();
    for (const ListColumn& column : c.columns) {
      w.BeginObject().Member("title", column.title).Member("width", column.width).EndObject();
    }
    w.EndArray();
    // Rows go out in ListOrder's order, one page of kListPageRows starting at firstRow. With 30
    // rows and firstRow 50, first becomes 30, so no rows are sent while total still says 30.
    const std::vector<size_t> order = ListOrder(c);
    const size_t first = std::min(c.firstRow, order.size());
    const size_t end = std::min(first + kListPageRows, order.size());
    w.Member("total", static_cast<int64_t>(order.size())).Member("first", static_cast<int64_t>(first));
    w.Member("generation", static_cast<int64_t>(c.generation)).Member("multi", c.multiSelect);
    w.Key("selection").BeginArray();
    for (int row : c.selection) w.Number(row);
    w.EndArray();
    w.Member("sortable", c.sortable).Member("sortColumn", c.sortColumn).Member("sortAscending", c.sortAscending);
    // Each row shown with its index in the model, which the acts name.
    w.Key("rows").BeginArray();
    for (size_t i = first; i < end; ++i) {
      w.BeginObject().Member("index", static_cast<int64_t>(order[i])).Key("cells").BeginArray();
      for (const std::string& cell : c.rows[order[i]]) w.String(cell);
      w.EndArray().EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

// Writes two members into an object the caller has open, so it must be called between BeginObject
// and EndObject; focus follows the controls.
void WriteControls(JsonWriter& w, const FormModel& model) {
  w.Key("controls").BeginArray();
  for (const Control& c : model.controls()) WriteControl(w, c);
  w.EndArray();
  w.Member("focus", model.focus());
}

}  // namespace

// One object per call: instance, version, ended and busy come first, then the sheet, the windows
// in the session's order, and the files. busy turns the session's count into true when it is above
// zero.
std::string WriteUiView(const UiSession& session, const std::string& instance) {
  JsonWriter w;
  w.BeginObject();
  w.Member("instance", instance);
  w.Member("version", session.version());
  w.Member("ended", session.ended());
  w.Member("busy", session.busy() > 0);
  // A closed sheet is written as null, the same as no sheet at all.
  if (const PropertySheet* sheet = session.sheet(); sheet != nullptr && !sheet->closed()) {
    w.Key("sheet").BeginObject();
    w.Member("title", sheet->caption());
    w.Member("active", static_cast<int64_t>(sheet->Active()));
    w.Member("apply", sheet->ApplyEnabled()).Member("help", sheet->help());
    w.Key("pages").BeginArray();
    for (size_t i = 0; i < sheet->PageCount(); ++i) {
      w.BeginObject().Member("title", sheet->PageTitle(i));
      // A page the sheet has not made yet gets only its title, with no controls or focus member.
      if (const FormModel* page = sheet->Page(i)) WriteControls(w, *page);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  } else {
    w.Key("sheet").Null();
  }
  w.Key("windows").BeginArray();
  for (const UiWindow* window : session.windows()) {
    w.BeginObject().Member("id", window->id);
    if (window->isBox) {
      const BoxRequest& box = window->box;
      w.Member("kind", "box").Member("title", box.title).Member("text", box.text);
      w.Member("icon", BoxIconName(box.icon)).Member("default", box.defaultButton);
      w.Key("buttons").BeginArray();
      // Buttons are written by name, one for each answer that BoxAnswers derives from box.buttons.
      for (int answer : BoxAnswers(box.buttons)) w.String(BoxAnswerName(answer));
      w.EndArray();
    } else {
      w.Member("kind", "dialog").Member("title", window->dialog->title());
      WriteControls(w, *window->dialog);
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("files").BeginArray();
  for (const UiOpenedFile& file : session.openedFiles()) {
    // The id is the number the page puts after "/file/". HandleFile looks it up again through the
    // session, so a file dropped since then is answered with 404.
    w.BeginObject().Member("id", file.id).Member("name", file.name).EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}
