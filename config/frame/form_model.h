// The form model: one page or dialog of the configuration program as data
// (its controls) and the handlers of the messages the property sheet and the
// UI port send it, written as straight-line code on the one UI thread. A
// model knows nothing of HTTP or HTML: the port it is attached to shows it.
// Every page and dialog derives from it (own pages through ConfigPage).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/frame/control.h"
#include "config/frame/ui_port.h"

class PropertySheet;

// What the user did to a control.
enum class CommandKind {
  kChange,    // an edit's text (EN_CHANGE)
  kClick,     // a button, check box or radio button (BN_CLICKED)
  kSelect,    // a combo box's or list's choice (CBN_SELCHANGE; the value is the index)
  kActivate,  // a list row opened (a double click)
  kSort,      // a list's column header (the value is the column)
  kKey,       // a key pressed on a list: "Insert" or "Delete" (the value)
  kFind,      // characters typed on a list: the prefix to find (the value)
};

// Answers of OnApply, as the sheet's.
constexpr int kApplyNoError = 0;
constexpr int kApplyInvalidNoChangePage = 2;
// The question every page answers with its pending changes.
constexpr int kQueryChangesPending = 2038;

class FormModel {
 public:
  explicit FormModel(std::string title);
  virtual ~FormModel();
  FormModel(const FormModel&) = delete;
  FormModel& operator=(const FormModel&) = delete;

  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }

  // The port (and, for a page, the sheet) while the model is shown.
  void Attach(UiPort* port, PropertySheet* sheet) {
    port_ = port;
    sheet_ = sheet;
  }
  UiPort& port() const { return *port_; }
  PropertySheet* sheet() const { return sheet_; }

  // ---- Controls -----------------------------------------------------------------------
  const std::vector<Control>& controls() const { return controls_; }
  std::vector<Control>& controls() { return controls_; }
  Control& Add(Control control);
  Control* Find(std::string_view id);
  const Control* Find(std::string_view id) const;
  // The control of that id; a model naming a control it lacks is a program error.
  Control& At(std::string_view id);
  std::string Text(std::string_view id) const;
  void SetText(std::string_view id, std::string text);
  // The Part's SetItemTextIfChanged: sets the text only when it differs
  // (without regard to case, the first 500 characters read); true when set.
  bool SetItemTextIfChanged(std::string_view id, std::string_view text);
  void Enable(std::string_view id, bool enabled);
  void Show(std::string_view id, bool visible);
  bool Checked(std::string_view id) const;
  void SetChecked(std::string_view id, bool checked);
  // A failed check of a field: the error box (error icon), the field marked
  // with the text and given the focus.
  void RejectField(std::string_view id, const std::string& text, const std::string& title);
  void Focus(std::string_view id) { focus_ = std::string(id); }
  const std::string& focus() const { return focus_; }

  // The user's act on a control, as the port reports it: the control takes
  // it first (an edit's text cut to its limit, a check box toggled, a radio
  // button checked and its group cleared, a choice made), then OnCommand runs.
  // An edit whose text shows the stored bytes unchanged (bytes that are no
  // UTF-8 show as U+FFFD) keeps those bytes. Acts on an unknown, disabled or
  // hidden control are ignored.
  virtual void Perform(const std::string& id, CommandKind kind, const std::string& value);

  // ---- Modal dialogs ----------------------------------------------------------------------
  void EndDialog(int result);
  bool ended() const { return ended_; }
  int result() const { return result_; }
  void Reopen() { ended_ = false; }

  // ---- Messages ---------------------------------------------------------------------------
  virtual void OnInit() {}                       // first shown (WM_INITDIALOG)
  virtual void OnSetActive() {}                  // a page becomes the active one
  virtual bool OnKillActive() { return true; }   // a page is left; false holds it
  virtual int OnApply() { return kApplyNoError; }
  virtual int OnQuery(int question) { return 0; }   // PSM_QUERYSIBLINGS
  virtual bool OnQueryCancel() { return true; }     // true lets the sheet close
  virtual void OnHelp() {}
  virtual void OnCommand(const std::string& id, CommandKind kind) {}
  virtual void OnTimer(unsigned id) {}
  virtual void OnDestroy() {}
  // A dialog's Enter and Escape (its OK and Cancel buttons).
  virtual void OnOk() { EndDialog(kIdOk); }
  virtual void OnCancel() { EndDialog(kIdCancel); }

 protected:
  // A user act that changed a control (after it took it), before OnCommand.
  virtual void Edited(const Control& control) {}

 private:
  std::string title_;
  std::vector<Control> controls_;
  std::string focus_;
  UiPort* port_ = nullptr;
  PropertySheet* sheet_ = nullptr;
  bool ended_ = false;
  int result_ = 0;
};
