// The entry points of Orbell (WSP, dial-up and modem sharing), loaded by name: the table the
// MMS retrieval threads, the modem links and the configuration program call through.
#pragma once

#include <array>

#include "outside/orbell/orbell.h"
#include "shared/frame/library_binding.h"

struct OrbellApi {
  decltype(&::WSPRasDial) WSPRasDial;
  decltype(&::WSPRasHangUp) WSPRasHangUp;
  decltype(&::WSPConnect) WSPConnect;
  decltype(&::WSPDisconnect) WSPDisconnect;
  decltype(&::WSPRequest) WSPRequest;
  decltype(&::ModemAllocate) ModemAllocate;
  decltype(&::ModemRequested) ModemRequested;
  decltype(&::ModemRelease) ModemRelease;
  decltype(&::RasLoadListOrComboBox) RasLoadListOrComboBox;
  decltype(&::RasGetUserAndPassword) RasGetUserAndPassword;
  decltype(&::RasGetModemName) RasGetModemName;
  decltype(&::ModemGetCIDForAPN) ModemGetCIDForAPN;                        // optional
  decltype(&::ModemDriverUpdateInitStrings) ModemDriverUpdateInitStrings;  // optional
  decltype(&::WSPRasGetErrorString) WSPRasGetErrorString;                  // optional
};

inline std::array<EntryPoint, 14> OrbellEntries(OrbellApi& a) {
  return {
      LIBRARY_ENTRY(a, WSPRasDial, true),
      LIBRARY_ENTRY(a, WSPRasHangUp, true),
      LIBRARY_ENTRY(a, WSPConnect, true),
      LIBRARY_ENTRY(a, WSPDisconnect, true),
      LIBRARY_ENTRY(a, WSPRequest, true),
      LIBRARY_ENTRY(a, ModemAllocate, true),
      LIBRARY_ENTRY(a, ModemRequested, true),
      LIBRARY_ENTRY(a, ModemRelease, true),
      LIBRARY_ENTRY(a, RasLoadListOrComboBox, true),
      LIBRARY_ENTRY(a, RasGetUserAndPassword, true),
      LIBRARY_ENTRY(a, RasGetModemName, true),
      LIBRARY_ENTRY(a, ModemGetCIDForAPN, false),
      LIBRARY_ENTRY(a, ModemDriverUpdateInitStrings, false),
      LIBRARY_ENTRY(a, WSPRasGetErrorString, false),
  };
}

// The entry points, bound on the first call; nullptr when "Orbell" is absent
// or lacks a required one (remembered: never tried again).
const OrbellApi* OrbellEntryPoints();
