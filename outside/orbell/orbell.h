// Orbell: GPRS dial-up, WSP requests through a WAP gateway, and the sharing
// of a modem between threads and programs. A shared library the gateway, the
// centre and the configuration program load by name (OrbellEntryPoints).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr size_t kOrbellSessionSize = 100;  // the WSP session block the caller owns
constexpr size_t kOrbellEntryListSize = 4096;  // the list RasLoadListOrComboBox fills

extern "C" {

// 0 connected; 1 connected but the WAP gateway does not answer; 600-799 a
// dial-up error (text through WSPRasGetErrorString); anything else a failure.
int WSPRasDial(const char* entryName, const char* apn, const char* login, const char* password,
               const char* wapGateway);
int WSPRasHangUp(const char* entryName);
// Optional: the text of a dial-up error, cut to fit size.
int WSPRasGetErrorString(int code, char* textOut, size_t size);
// Non-zero when a WSP session is open; session is kOrbellSessionSize bytes.
int WSPConnect(int socket, const char* wapGateway, const char* requestHeaders, void* session, const char* entryName);
// request: "GET <url> HTTP/1.1" or "POST <url> HTTP/1.1", header lines, an
// empty line and the body (CR LF after each line). Over UDP: connection-
// oriented WSP on WTP when the address's port is not 9200 (9201 when none),
// connectionless WSP on 9200; over TCP to a plain HTTP proxy when the address
// begins "http:" (the request goes as it is).
// The response (status line, headers, empty line, body) in a block allocated
// with malloc, NUL-ended beyond its length, that the caller frees with free()
// (never with the process frame's GWfree, which frees another address);
// *responseOut is null when no answer came: a time-out ([Orbell] WSPTimeout),
// a response above [Orbell] WSPMaxResponseSize or a malformed PDU. Returns
// non-zero when a response came.
int WSPRequest(int socket, const char* wapGateway, void* session, const char* request, uint32_t requestLength,
               char** responseOut, uint32_t* responseLengthOut, const char* entryName);
int WSPDisconnect(int socket, const char* wapGateway, void* session, const char* entryName);

// Reserves the modem for up to waitSeconds; returns early when *stopFlag
// becomes non-zero. A handle, or 0 when the modem stayed busy.
uintptr_t ModemAllocate(const char* modemName, uint32_t waitSeconds, const std::atomic<int>* stopFlag);
int ModemRequested(uintptr_t handle);  // non-zero when another activity waits
void ModemRelease(uintptr_t handle);

// Used by the configuration program only. control: null, or a char buffer of
// kOrbellEntryListSize bytes that receives the dial-up entry names, each ended
// by a NUL, the list by an empty name; returns the number of entries. A
// modem's entry is "Modem: " and its name, which RasGetModemName returns.
int RasLoadListOrComboBox(void* control, int isComboBox);
int RasGetUserAndPassword(const char* entryName, char* userOut, size_t userSize, char* passwordOut,
                          size_t passwordSize);
int RasGetModemName(const char* entryName, char* nameOut, size_t size);
// Optional. The context id of the APN in the low 16 bits, 0 none: looked up
// (assign 0) or assigned (1).
int ModemGetCIDForAPN(const char* modemName, const char* apn, int assign);
// Non-zero when the modem driver's settings were changed for the APN.
int ModemDriverUpdateInitStrings(const char* modemName, const char* apn);

}  // extern "C"
