// The modem device layer: opens a GSM modem on a serial device (termios),
// on a device found by its name, or behind a TCP terminal server, writes AT
// commands to it and reads its replies, taking the unsolicited +CMT/+CDS
// indications out of the stream on the way. Used by the modem link branch
// and the modem reception; it keeps no link-thread state: the caller hands
// in the port, the link's ModemSet and its stop test.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "gateway/links/modem_set.h"
#include "shared/modem/modem_port.h"
#include "shared/modem/modem_port_io.h"
#include "shared/modem/serial_device.h"

// What the reply reader needs to hand on the indications it takes out of a
// reply: the receiving link, its settings (PhoneNumber), whether the link
// acknowledges them (phase 2+), and where the time of the last message goes.
struct ModemReader {
  std::string linkName;
  const ModemSet* set = nullptr;
  bool ackEnabled = false;
  time_t* lastReceiveTime = nullptr;
  ModemStopTest stop;

  bool Stopping() const;
};

// ---- Telephony stand-ins ---------------------------------------------------------------
// A data modem named by a device: the instance only keeps the contract (a
// line application that exists once initialised); no telephony service is used.
struct TAPIInstance {
  int lineApp = 0;  // non-zero once initialised
  unsigned devices = 0;
  unsigned version = 0x20001;
  int event = 0;
};
// The line and call of an opened modem: always 0 here (nothing to release).
struct TAPICall {
  int line = 0;
  int call = 0;
};
int InitTAPIGlobal(int* lineApp, unsigned* devices, unsigned* version, int* event);
void ShutdownTAPIGlobal();
int InitTAPIThread(TAPIInstance& instance);
void ShutdownTAPIThread(TAPIInstance& instance);
int GetTAPIThreadInstance(const TAPIInstance& instance, int* lineApp, unsigned* devices, unsigned* version,
                          int* event);

// ---- Opening -----------------------------------------------------------------------------
// "COMn:" (the [SerialPorts] COMn device, default /dev/ttyS<n-1>), "IPModem -
// host:port", an absolute device path, or a name found by GetModemAttachedTo.
// The PIN is not used. Invalid port on failure (traced).
ModemPort OpenDevice(std::string_view name, TAPIInstance& threadInstance, TAPICall& call, std::string_view pin,
                     const ModemReader& reader);
// The time-outs after opening (read interval 10 ms, 50 ms with OldPollingLogic).
void SetModemPollingTimeouts(std::string_view linkName, ModemPort& port);
// 1 when the modem answers "ATZ" with OK at that speed.
int TestModemSpeed(ModemPort& port, unsigned baud, std::string_view pin, const ModemReader& reader);
// Opens portName alone, finds a speed and resets the modem with AT+CFUN; 1
// when the modem answered at some speed.
int HammerNonResponsiveModem(std::string_view portName, std::string_view pin, const ModemReader& reader);
// Nothing to clear on Linux; kept so callers read as the link's steps.
void ClearModemErrorState(ModemPort& port);

// ---- Commands and replies -----------------------------------------------------------------
// 1 when every byte was written (in pieces of ModemMaxBytesPerSend, or
// IPModemMaxBytes for an IP modem), 0 otherwise.
int SendModemCommand(ModemPort& port, std::string_view text, const ModemStopTest& stop = {});
int SendModemCommandIPModem(ModemPort& port, std::string_view text, const ModemStopTest& stop = {});

// The reply readers fill reply with at most size - 1 bytes (size as the
// caller's buffer) and return its length. ackDeferred: when given, an
// indication met is not acknowledged but the flag set; the caller sends
// AT+CNMA after its exchange.
size_t ReceiveModemCommand(ModemPort& port, std::string& reply, size_t size, bool promptMode, int* ackDeferred,
                           const char* pattern, unsigned seconds, const ModemReader& reader, bool sendExtraCR);
size_t ReadModemResponse(ModemPort& port, std::string& reply, size_t size, unsigned seconds,
                         const ModemReader& reader);
size_t ReadModemReply(ModemPort& port, std::string& reply, size_t size, int* ackDeferred, const char* pattern,
                      unsigned seconds, const ModemReader& reader, bool sendExtraCR);
size_t ReadModemPrompt(ModemPort& port, std::string& reply, size_t size, unsigned seconds, int* ackDeferred,
                       const ModemReader& reader);
// The IP modem dialogue: returns the length once one of patterns (alternatives
// joined by "+++") was received, 0 on time-out or error. Telnet commands are
// answered and removed.
size_t ReceiveModemCommandWaitForPrompt(ModemPort& port, std::string& reply, size_t size, std::string_view patterns,
                                        unsigned seconds, const ModemReader& reader);

// ---- Indications ---------------------------------------------------------------------------
// Offset of the earlier of the first "+CMT:" and "+CDS:" (any case), or npos.
size_t FindUnsolicitedIndication(std::string_view text);
// Length of the complete indication at the start of text, or npos.
size_t FindUnsolicitedMessageEnd(std::string_view text);
// Takes every complete indication out of buffer and hands it on; 0 when the
// buffer ends inside an incomplete one.
int FilterCMT(ModemPort& port, std::string& buffer, int* ackDeferred, const ModemReader& reader);
