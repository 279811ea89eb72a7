// The reject-code lists of [TARSK] (one key per link kind, such as
// SMPPRejectErrorCodes): failure codes that end a message at once. Each kind
// owns its key, how its codes are written and which codes "All" leaves out;
// the list form is shared and read here.
#pragma once

#include <span>
#include <string_view>

enum class CodeForm {
  Decimal,      // "%u"
  Hexadecimal,  // "%X"; an item may begin with "0x" and have leading zeros
};

struct RejectListForm {
  CodeForm form = CodeForm::Decimal;
  // Codes "All" does not match besides the link's own failures -1, -2 and -3
  // (no answer from the SMSC to judge).
  std::span<const int> keptFromAll = {};
};

// Items are separated by "," or ";", blanks around them are ignored and the
// comparison is case-insensitive; an empty list matches nothing.
bool CodeInRejectList(std::string_view list, int code, const RejectListForm& form);
// The decimal form with nothing kept from "All" but the link's own failures.
bool DecimalCodeInList(std::string_view list, int code);
