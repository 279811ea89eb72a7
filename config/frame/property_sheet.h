// The property sheet: the configuration program's whole window, a row of
// pages (the program's own and those a library adds) with OK, Cancel, Apply
// and Help. It keeps the protocol of the system's sheets: a page is made
// when first shown; the page left may hold the sheet on itself; OK and Apply
// apply the pages made so far in order and stop at the first that refuses
// (what earlier pages wrote stays written); Cancel asks the active page; a
// page's question goes to every page made. Runs on the UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/frame/form_model.h"

class PropertySheet {
 public:
  using PageMaker = std::function<std::unique_ptr<FormModel>()>;

  PropertySheet(std::string caption, UiPort& port);
  ~PropertySheet();
  PropertySheet(const PropertySheet&) = delete;
  PropertySheet& operator=(const PropertySheet&) = delete;

  // Before Open: the pages in order, the start page, whether Help shows.
  void AddPage(std::string title, PageMaker make);
  void SetStartPage(size_t index) { start_ = index; }
  void SetHelp(bool help) { help_ = help; }

  const std::string& caption() const { return caption_; }
  bool help() const { return help_; }
  size_t PageCount() const { return pages_.size(); }
  const std::string& PageTitle(size_t index) const { return pages_[index].title; }
  // The page's model once it was made, else nullptr.
  FormModel* Page(size_t index) const { return pages_[index].model.get(); }
  size_t Active() const { return active_; }
  bool ApplyEnabled() const { return applyEnabled_; }
  bool closed() const { return closed_; }
  int result() const { return result_; }  // kIdOk or kIdCancel once closed

  // Shows the start page (made and initialised).
  void Open();

  // ---- The user's acts -------------------------------------------------------------------
  // Another tab: the active page may hold; the new one is made when new and
  // told it is active. False when the sheet stayed.
  bool SelectPage(size_t index);
  void Ok();
  void Cancel();
  void ApplyNow();  // the Apply button
  void Help();
  // Ends the sheet as Cancel would without asking (the program is being stopped).
  void CloseWithoutSaving();

  // ---- From the pages (PSM_*) ------------------------------------------------------------
  void Changed(FormModel& page);      // enables Apply
  int QuerySiblings(int question);    // the first non-zero answer of the pages made
  // Applies every page made, in order; 1 when all did, 0 when one refused
  // (it is then the active page).
  int Apply();

  // Tells every page made that the sheet is gone; once.
  void Destroy();

 private:
  struct Slot {
    std::string title;
    PageMaker make;
    std::unique_ptr<FormModel> model;
  };
  FormModel& Made(size_t index);
  bool LeaveActive();

  std::string caption_;
  UiPort& port_;
  std::vector<Slot> pages_;
  size_t start_ = 0;
  size_t active_ = 0;
  bool help_ = false;
  bool applyEnabled_ = false;
  bool opened_ = false;
  bool closed_ = false;
  bool destroyed_ = false;
  int result_ = 0;
};
