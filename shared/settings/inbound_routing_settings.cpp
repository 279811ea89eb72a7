// The place of the [Inbound SMS Routing] rows.
#include "shared/settings/inbound_routing_settings.h"

#include "outside/dorvane/dorvane.h"

namespace inbound_routing_key {
SettingPlace Place() { return SettingPlace{SMSIniGetFilename(), kSection}; }
}  // namespace inbound_routing_key
