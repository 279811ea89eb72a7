// Binding of the libraries the programs load by name at run time. Each
// library is bound once per process; a missing library, or one that lacks a
// required entry point, counts as absent and the features needing it are off.
#pragma once

#include "outside/halvec/halvec.h"

// Loads lib<name>.so from the running program's folder, else through the
// normal search path. Returns the dlopen handle or nullptr.
void* LoadLibraryByName(const char* name);
void* LibrarySymbol(void* handle, const char* symbol);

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

// nullptr when "Halvec" is absent or incomplete; the table otherwise. The first
// call binds (and calls nothing else); later calls return the cached result.
const HalvecApi* LoadHalvecLibrary();
// Opaque bindings of the other two; their entry-point tables are declared by
// the code that calls them.
void* LoadOrbellLibrary();
void* LoadDunmerLibrary();
void ShutdownDunmerLibrary();
