// The outbound routes' preferred senders (see preferred_senders.h).
#include "centre/core/preferred_senders.h"

#include "platform/safe_open.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/vasp_settings.h"
#include "shared/text/text_util.h"

namespace {
// PreferredSenderList hands out a reference to this vector, so it must not be replaced while
// readers may still hold that reference.
std::vector<std::string> g_preferredSenders;  // written by main before the workers start
}  // namespace

std::vector<std::string> BuildPreferredSenderList() {
  std::vector<std::string> list;
  const std::string folder = GetVASPConfigDirectory() + "VASPOUT/";
  UniqueFd dir = OpenDirectory(folder);
  // A missing or unopenable VASPOUT folder gives an empty list rather than an error.
  if (!dir) return list;
  for (const DirectoryItem& item :
       ListDirectoryInNameOrder(dir.get(), [](std::string_view name) { return !name.starts_with('.'); })) {
    // Only route folders count; plain files in VASPOUT are passed over.
    if (item.kind != EntryKind::Directory) continue;
    std::string sender = vasp::SenderAddress(folder + item.name + "/VASP.INI");
    const size_t type = FindStringNoCase(sender, "/TYPE=");
    // The cut ignores case, so "+4412/TYPE=PLMN" and "+4412/type=plmn" both become "+4412".
    if (type != std::string::npos) sender.resize(type);
    // A route whose VASP.INI names no sender, or only a type, adds nothing.
    if (sender.empty()) continue;
    list.push_back(sender + "," + item.name);
    WriteDebugLogF("main", "preferred sender = %s", list.back().c_str());
  }
  return list;
}

const std::vector<std::string>& PreferredSenderList() { return g_preferredSenders; }

void SetPreferredSenderList(std::vector<std::string> list) { g_preferredSenders = std::move(list); }
