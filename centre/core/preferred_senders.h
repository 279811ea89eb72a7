// The preferred sender of each outbound route: "sender,route" for every
// route folder under VASPOUT/ whose VASP.INI names a SenderAddress (cut at
// "/TYPE="). Built once by the centre's main at start, read without a lock
// by the outbound address selection.
#pragma once

#include <string>
#include <vector>

// Walks <VASP config dir>VASPOUT/ (folders whose names do not begin with
// "."), tracing "preferred sender = %s" for each entry.
std::vector<std::string> BuildPreferredSenderList();

// The list main built; empty until then.
const std::vector<std::string>& PreferredSenderList();
void SetPreferredSenderList(std::vector<std::string> list);
