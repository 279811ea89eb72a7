// The receive callback of a multimedia message placed in the gateway's
// inbound multimedia folder: [TARSK] ReceiveMMSCallback with the header
// file's name. Used by the gateway's inbound MMS and the centre's "~MMSIN"
// route.
#pragma once

#include <string>

// "@@Filename@@" replaced by the header file's name: an http:// or https://
// URL is fetched with the name URL-encoded (the answer is not looked at);
// anything else is started as a command line without a shell or inherited
// descriptors, waited for up to waitSeconds (0: not waited for) and killed
// with its process group at the end of the wait. Empty: nothing at all.
void ExecReceiveMMSCallback(const std::string& headerPath, unsigned waitSeconds = 0);
