// The pages of a test build of Pavodll (bin/tests/config-pages/): one
// sample page over the library page interface, with a text field, a check
// box and a status text, written to [TARSK] of TARSK.INI on apply. The
// browser tests run the configuration program's sheet with it, so that a
// real edit, its question on Cancel and its write on OK can be seen.
#include <cstring>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"

namespace {

struct SamplePage {
  const TarskUiPort* port = nullptr;
  void* sheetPage = nullptr;
  std::string value;
  bool flag = false;
  bool changed = false;
  std::string status;
  TarskControl controls[4]{};
};

void Fill(SamplePage& p) {
  p.controls[0] = TarskControl{"SampleSetting", TARSK_CONTROL_EDIT, "Sample &setting:", p.value.c_str(), 1, 1, 40,
                               "Sample settings", 0, nullptr, 0, -1, 0};
  p.controls[1] = TarskControl{"SampleFlag", TARSK_CONTROL_CHECKBOX, "Sample &flag", "", 1, 1, 0, "Sample settings",
                               p.flag ? 1 : 0, nullptr, 0, -1, 0};
  p.controls[2] = TarskControl{"SampleStatus", TARSK_CONTROL_LABEL, "Status:", p.status.c_str(), 1, 1, 0, "Sample status",
                               0, nullptr, 0, -1, p.changed ? 1 : 0};
  p.controls[3] = TarskControl{"SampleCheck", TARSK_CONTROL_BUTTON, "&Check", "", 1, 1, 0, "Sample status", 0, nullptr,
                               0, -1, 0};
}

void* Create(void*, const TarskUiPort* port, void* sheetPage) {
  auto* p = new SamplePage;
  p->port = port;
  p->sheetPage = sheetPage;
  p->value = SMSIniGetString("TARSK", "SampleSetting", "");
  p->flag = SMSIniGetString("TARSK", "SampleFlag", "No") == "Yes";
  p->status = "Saved";
  Fill(*p);
  return p;
}

unsigned Controls(void* page, const TarskControl** out) {
  auto* p = static_cast<SamplePage*>(page);
  Fill(*p);
  *out = p->controls;
  return 4;
}

void Event(void* page, const char* control, int kind, const char* value) {
  auto* p = static_cast<SamplePage*>(page);
  if (std::strcmp(control, "SampleSetting") == 0 && kind == TARSK_EVENT_CHANGE) {
    p->value = value;
  } else if (std::strcmp(control, "SampleFlag") == 0 && kind == TARSK_EVENT_CLICK) {
    p->flag = !p->flag;
  } else if (std::strcmp(control, "SampleCheck") == 0 && kind == TARSK_EVENT_CLICK) {
    // A box with program text that looks like markup: it must show as text.
    p->port->messageBox(p->port->context, ("Sample setting is \"" + p->value + "\".\r\nSecond line.").c_str(),
                        "Sample check", TARSK_MB_OK | TARSK_MB_ICONINFORMATION);
    return;
  } else {
    return;
  }
  p->changed = true;
  p->status = "Changed";
  p->port->changed(p->port->context, p->sheetPage);
}

int Apply(void* page) {
  auto* p = static_cast<SamplePage*>(page);
  if (!p->changed) return TARSK_PSNRET_NOERROR;
  if (p->value == "bad") {
    p->port->messageBox(p->port->context, "Sample setting may not be \"bad\".", "Sample",
                        TARSK_MB_OK | TARSK_MB_ICONERROR);
    return TARSK_PSNRET_INVALID_NOCHANGEPAGE;
  }
  SMSIniWriteProfileString("TARSK", "SampleSetting", p->value.c_str());
  SMSIniWriteProfileString("TARSK", "SampleFlag", p->flag ? "Yes" : "No");
  p->changed = false;
  p->status = "Saved";
  return TARSK_PSNRET_NOERROR;
}

int Query(void* page, int question) {
  return question == TARSK_QUERY_CHANGES_PENDING && static_cast<SamplePage*>(page)->changed ? 1 : 0;
}

void Destroy(void* page) { delete static_cast<SamplePage*>(page); }

}  // namespace

extern "C" {

int MMSConfigGetNumberOfPropertySheetPages(void) { return 1; }

int MMSConfigAddPropertySheetPages(TarskSheetHeader* header, TarskPropertyPage* pages) {
  if (header == nullptr || header->pageCount >= header->pageCapacity) return 0;
  pages[header->pageCount++] = TarskPropertyPage{"Sample", nullptr, Create, Controls, Event, Apply, Query, Destroy};
  return 1;
}

}  // extern "C"
