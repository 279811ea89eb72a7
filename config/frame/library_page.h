// A page a library adds to the sheet (Pavodll's multimedia pages), over the
// C page interface of outside/pavodll/config_pages.h: the page's controls
// are read back from the library after every call into it, and the library
// gets its UI port as a table of callbacks onto this program's port and sheet.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/frame/form_model.h"
#include "outside/pavodll/config_pages.h"

class LibraryPage : public FormModel {
 public:
  explicit LibraryPage(const TarskPropertyPage& page);
  ~LibraryPage() override;

  void OnInit() override;
  void Perform(const std::string& id, CommandKind kind, const std::string& value) override;
  int OnApply() override;
  int OnQuery(int question) override;
  bool OnQueryCancel() override;
  void OnHelp() override;
  void OnTimer(unsigned id) override;
  void OnDestroy() override;

  // The library made the page's state (false when create gave none: the page stays empty).
  bool created() const { return state_ != nullptr; }

 private:
  void Refresh();
  static TarskUiPort PortTable(LibraryPage* page);

  TarskPropertyPage page_;
  TarskUiPort port_{};
  void* state_ = nullptr;
  bool destroyed_ = false;
};

// The pages the library adds through its two entry points, after
// ownPageCount pages of the program's own (the array has room for twelve of
// those and the library's count; what a library claims beyond the room is not
// read).
using PageCountFn = int (*)();
using AddPagesFn = int (*)(TarskSheetHeader*, TarskPropertyPage*);
std::vector<TarskPropertyPage> LibraryPages(PageCountFn count, AddPagesFn add,
                                            const std::vector<std::string>& ownTitles);
