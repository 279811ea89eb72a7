// How each phone recipient of a multimedia message is delivered: the
// routing service of the operator ([PAVO] MMSRoutingURL), a service
// provider's fixed route, the outbound routing table and the route's
// Protocol decide the "/TYPE=" suffix. Used by the delivery engine, the web
// front end and the mail gateway.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Rewrites recipient in place: a local user, or a number no rule routes,
// becomes "<number>/TYPE=PLMN"; a routed one "<number>/TYPE=" + the route's
// kind ("DENY", "WAPP", "SMSP", "SMS::<route>", "VASP:<route>"). E-mail
// recipients, recipients that already carry a suffix other than
// "/TYPE=PLMN" and the system users are left as they are. vaspSender is the
// sender address a service provider gave, routingSender the address the
// preferred-sender rule looks at (either may be empty); size in bytes, 0
// when not known. Any failure of the routing service gives no route.
void MMSRoutingCallback(std::string_view sender, std::string& recipient, std::string_view vaspSender,
                        std::string_view routingSender, uint32_t size);

// Each entry ("TO:", "CC:" or "BCC:" and blanks, then an address; an entry
// without a marker is an address): phone numbers normalised, prefixes
// converted and routed as above, "/TYPE=PLMN" when no suffix came; e-mail
// addresses and entries marked "D-TO:" or "D-CC:" are left as they are. A
// changed entry keeps its marker and the blanks after it.
void NormalizeRecipientList(std::string_view sender, std::vector<std::string>& list, std::string_view vaspSender,
                            std::string_view routingSender, uint32_t size);

// Tests: how long the routing service's answer is awaited (20 s).
void SetRoutingCallbackTimeoutForTests(int seconds);
