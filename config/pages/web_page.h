// The "Web" page: the ports and address of the web interface and of the
// SMPP server, the web interface's allowed and blocked client addresses and
// the web administration's login, written to TARSK.INI on apply. Made by the
// page rows of sheet_pages.cpp; its "SMPP Options" button opens the SMPP
// server's options dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/frame/form_model.h"

// The addresses a host name resolves to (IPv4, dotted); tests replace it.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
// The host's own IPv4 addresses for the address list; tests replace it.
using HostAddresses = std::function<std::vector<std::string>()>;

std::unique_ptr<FormModel> MakeWebPage();
std::unique_ptr<FormModel> MakeWebPage(HostResolver resolve, HostAddresses addresses);

// The list entry that leaves the address to the system.
inline constexpr const char* kAllAddresses = "(all available)";
