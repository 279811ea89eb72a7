// The block markers of the web menu's pages (see web_menu_blocks.h).
#include "gateway/web/web_menu_blocks.h"

#include "shared/text/page_template.h"

namespace {

enum Option : uint8_t { kAdvanced = 0xB0, kTextOnly = 0xB1, kSMSMMS = 0xB2, kSMSWAPMM = 0xB3, kSMSMMSWAPMM = 0xB4 };

constexpr std::string_view kAvailableCredits = "@@AvailableCredits@@";

}  // namespace

void ApplyWebMenuBlocks(std::string& text, uint8_t option, bool hasCredit, int64_t balance) {
  // An option of 0 or kAdvanced keeps every block. For example, option kSMSMMS keeps TextSMS, MMS
  // and Heavy, and keeps AvailableCredits only when hasCredit is set; it drops WAPMM and Advanced.
  const bool advanced = option == 0 || option == kAdvanced;
  // TextSMS and Heavy are kept for every option. The credits block is the only row with a
  // replacement, and the balance goes in as std::to_string's decimal text.
  const page::MarkerBlock blocks[] = {
      {"<!@@StartBlockTextSMS@@>", "<!@@EndBlockTextSMS@@>", true, {}, {}},
      {"<!@@StartBlockMMS@@>", "<!@@EndBlockMMS@@>", advanced || option == kSMSMMS || option == kSMSMMSWAPMM, {}, {}},
      {"<!@@StartBlockWAPMM@@>", "<!@@EndBlockWAPMM@@>", advanced || option == kSMSWAPMM || option == kSMSMMSWAPMM, {},
       {}},
      {"<!@@StartBlockAdvanced@@>", "<!@@EndBlockAdvanced@@>", advanced, {}, {}},
      {"<!@@StartBlockHeavy@@>", "<!@@EndBlockHeavy@@>", true, {}, {}},
      {"<!@@StartBlockAvailableCredits@@>", "<!@@EndBlockAvailableCredits@@>", hasCredit, kAvailableCredits,
       std::to_string(balance)},
  };
  page::ApplyMarkerBlocks(text, blocks);
}
