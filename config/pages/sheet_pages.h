// The sheet's own pages, in their order and with their titles, each made by
// its maker when the sheet first shows it. A page is added by giving its row
// a maker that returns the page's model (a ConfigPage); until then the row's
// page stays empty. The shell builds the sheet from these rows and the pages
// Pavodll adds between them.
#pragma once

#include <string>
#include <vector>

#include "config/frame/property_sheet.h"

struct OwnPage {
  std::string title;
  PropertySheet::PageMaker make;
};

// "Service", "SMSC" ("Modems" without Corvale), "Web", "SMS Users", "2-Way":
// the pages before the library's.
std::vector<OwnPage> PagesBeforeLibrary(bool corvaleBound);
// "SSL/TLS", only with SSL available or a server certificate installed.
std::vector<OwnPage> PagesAfterLibrary(bool sslPage);

// The model of a page not built yet: no controls, the page conventions only.
std::unique_ptr<FormModel> EmptyPage(const std::string& title);
