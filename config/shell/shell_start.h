// The configuration program's start before its sheet: the configuration
// files made when missing (a file that cannot be made is reported once),
// the stale "ostrane.dll" deleted, the manual found, the libraries bound,
// the SSL library asked, the start-time settings read; and the sheet built
// from its pages. Called by the program's main routine in that order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/frame/property_sheet.h"
#include "config/frame/ui_port.h"

// TARSK.INI and PAVO.INI in the program data folder, created empty when
// missing and named to Dorvane. Problems are appended, one line each.
void PrepareConfigurationFiles(std::vector<std::string>& problems);
// Deletes "ostrane.dll" from the program folder; no program loads it.
void DeleteStaleLibrary();
// The manual in the program folder: "qivsms 2007.pdf", else "qivsms 2006.pdf", else "qivsms.pdf".
void FindManual();
// Pavodll, Corvale, Brevik, Talvorn, and Halvec with its two questions.
void BindLibraries();
// [TARSK] OldModemHandler and StatusDialogEnabled.
void ReadStartSettings();

// The sheet: its own pages, the pages Pavodll adds, the SSL page; the
// caption is the program's title; it opens on the connections page while
// [TARSK] Modem1 is empty.
std::unique_ptr<PropertySheet> BuildSheet(UiPort& port);

// The questions after the sheet closed: the restart of a running gateway
// after an apply, the activation of a stopped one that has a connection.
void AskLastQuestions(UiPort& port);
