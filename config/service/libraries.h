// The libraries the configuration program binds by name at start, each with
// the entry points it looks up: Pavodll (seven, all or nothing, and the two
// service questions the pages ask), Corvale (six), Brevik and Talvorn (four
// each; the connection tests use them). A library that lacks one of its
// required entry points counts as absent. The tables are bound once and read
// without a lock.
#pragma once

#include <memory>

#include "outside/brevik/brevik.h"
#include "outside/pavodll/pavodll.h"
#include "outside/talvorn/talvorn.h"
#include "smpp/corvale.h"

struct PavodllApi {
  decltype(&::MMSConfigAddPropertySheetPages) MMSConfigAddPropertySheetPages;
  decltype(&::MMSConfigGetNumberOfPropertySheetPages) MMSConfigGetNumberOfPropertySheetPages;
  decltype(&::RemovePavoService) RemovePavoService;
  decltype(&::InstallPavoService) InstallPavoService;
  decltype(&::StopPavoService) StopPavoService;
  decltype(&::StartPavoService) StartPavoService;
  decltype(&::RestartPavoService) RestartPavoService;
  // Looked up as well; a missing one answers "no" (not installed, not active).
  decltype(&::IsPavoServiceInstalled) IsPavoServiceInstalled;
  decltype(&::IsPavoServiceActive) IsPavoServiceActive;
};

// Tarsk's six of Corvale's table.
using CorvaleShellApi = CorvaleApi;

struct BrevikShellApi {
  decltype(&::UCPSetDebugMode) UCPSetDebugMode;
  decltype(&::UCPBind) UCPBind;
  decltype(&::UCPConnect) UCPConnect;
  decltype(&::UCPErrorText) UCPErrorText;
};

struct TalvornShellApi {
  decltype(&::CIMDSetDebugMode) CIMDSetDebugMode;
  decltype(&::CIMDBind) CIMDBind;
  decltype(&::CIMDConnect) CIMDConnect;
  decltype(&::CIMDErrorText) CIMDErrorText;
};

// Each binds on its first call (later calls keep that result); nullptr when
// the library is absent or incomplete. Corvale, Brevik and Talvorn get their
// debug mode 1 when bound.
const PavodllApi* BindPavodll();
const CorvaleShellApi* BindCorvale();
const BrevikShellApi* BindBrevik();
const TalvornShellApi* BindTalvorn();
// Pavodll bound for one use: loaded now and released when the last copy of
// the result goes (the short service page binds it so on every tick, and
// sees a centre installed or removed meanwhile). nullptr when absent.
std::shared_ptr<const PavodllApi> BindPavodllForUse();
// The bound tables (nullptr before their Bind, or when absent).
const PavodllApi* Pavodll();
const CorvaleShellApi* Corvale();
const BrevikShellApi* Brevik();
const TalvornShellApi* Talvorn();

// The centre's service questions through Pavodll; 0 without it.
int PavoServiceInstalled();
int PavoServiceActive();
