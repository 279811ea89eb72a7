// The block markers of the web menu's pages (see web_menu_blocks.h).
#include "gateway/web/web_menu_blocks.h"

#include "shared/text/text_util.h"

namespace {

enum Option : uint8_t { kAdvanced = 0xB0, kTextOnly = 0xB1, kSMSMMS = 0xB2, kSMSWAPMM = 0xB3, kSMSMMSWAPMM = 0xB4 };

struct Block {
  std::string_view start;
  std::string_view end;
};

constexpr Block kTextSMS{"<!@@StartBlockTextSMS@@>", "<!@@EndBlockTextSMS@@>"};
constexpr Block kMMS{"<!@@StartBlockMMS@@>", "<!@@EndBlockMMS@@>"};
constexpr Block kWAPMM{"<!@@StartBlockWAPMM@@>", "<!@@EndBlockWAPMM@@>"};
constexpr Block kAdvancedBlock{"<!@@StartBlockAdvanced@@>", "<!@@EndBlockAdvanced@@>"};
constexpr Block kHeavy{"<!@@StartBlockHeavy@@>", "<!@@EndBlockHeavy@@>"};
constexpr Block kCredits{"<!@@StartBlockAvailableCredits@@>", "<!@@EndBlockAvailableCredits@@>"};
constexpr std::string_view kAvailableCredits = "@@AvailableCredits@@";

size_t Find(const std::string& text, std::string_view pattern, size_t from) {
  const size_t at = FindStringNoCase(std::string_view(text).substr(from), pattern);
  return at == std::string_view::npos ? std::string::npos : from + at;
}

// Every block of one kind; credits: the balance for the first placeholder
// of each kept block.
void ProcessBlocks(std::string& text, const Block& block, bool keep, const std::string* credits = nullptr) {
  size_t at = 0;
  while ((at = Find(text, block.start, at)) != std::string::npos) {
    const size_t end = Find(text, block.end, at + block.start.size());
    if (keep) {
      if (end != std::string::npos) text.erase(end, block.end.size());
      text.erase(at, block.start.size());
      if (credits) {
        const size_t limit = end == std::string::npos ? text.size() : end - block.start.size();
        const size_t placeholder = Find(text, kAvailableCredits, at);
        if (placeholder != std::string::npos && placeholder + kAvailableCredits.size() <= limit) {
          text.replace(placeholder, kAvailableCredits.size(), *credits);
        }
      }
    } else if (end != std::string::npos) {
      text.erase(at, end + block.end.size() - at);
    } else {
      text.erase(at, block.start.size());
    }
  }
}

}  // namespace

void ApplyWebMenuBlocks(std::string& text, uint8_t option, bool hasCredit, int64_t balance) {
  const bool advanced = option == 0 || option == kAdvanced;
  ProcessBlocks(text, kTextSMS, true);
  ProcessBlocks(text, kMMS, advanced || option == kSMSMMS || option == kSMSMMSWAPMM);
  ProcessBlocks(text, kWAPMM, advanced || option == kSMSWAPMM || option == kSMSMMSWAPMM);
  ProcessBlocks(text, kAdvancedBlock, advanced);
  ProcessBlocks(text, kHeavy, true);
  const std::string credits = std::to_string(balance);
  ProcessBlocks(text, kCredits, hasCredit, &credits);
}
