// The entry points of Halvec (TLS), loaded by name: the table the HTTP
// streams, Corvale and the gateway's SMPP links call through.
#pragma once

#include <array>

#include "outside/halvec/halvec.h"
#include "shared/frame/library_binding.h"

struct HalvecApi {
  decltype(&::sslInitSession) sslInitSession;
  decltype(&::sslAcceptSession) sslAcceptSession;
  decltype(&::sslFreeSession) sslFreeSession;
  decltype(&::sslSend) sslSend;
  decltype(&::sslRecv) sslRecv;
  decltype(&::sslDataPending) sslDataPending;
  decltype(&::sslInitLib) sslInitLib;
  decltype(&::sslTermLib) sslTermLib;
  decltype(&::sslServerCertExists) sslServerCertExists;
  decltype(&::sslSignedCertExists) sslSignedCertExists;
  decltype(&::sslGenerateCertificate) sslGenerateCertificate;
};

// Every entry point is required.
inline std::array<EntryPoint, 11> HalvecEntries(HalvecApi& a) {
  return {LIBRARY_ENTRY(a, sslInitSession, true),      LIBRARY_ENTRY(a, sslAcceptSession, true),
          LIBRARY_ENTRY(a, sslFreeSession, true),      LIBRARY_ENTRY(a, sslSend, true),
          LIBRARY_ENTRY(a, sslRecv, true),             LIBRARY_ENTRY(a, sslDataPending, true),
          LIBRARY_ENTRY(a, sslInitLib, true),          LIBRARY_ENTRY(a, sslTermLib, true),
          LIBRARY_ENTRY(a, sslServerCertExists, true), LIBRARY_ENTRY(a, sslSignedCertExists, true),
          LIBRARY_ENTRY(a, sslGenerateCertificate, true)};
}

// nullptr when "Halvec" is absent or incomplete; the table otherwise. The first
// call binds (and calls nothing else); later calls return the cached result.
const HalvecApi* LoadHalvecLibrary();
