// What the gateway account and multimedia user forms share: the delete and
// modify passwords with their realms, and the folders
// of accounts that may be renamed or deleted. Used by admin_sms_users.cpp and
// admin_mms_users.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct WebRequestContext;

// The delete and modify actions' own passwords (AdminPasswordDelete,
// AdminPasswordModify): when set and the one presented differs (case
// ignored), 401 with the action's realm is answered and false returned.
bool PassesDeletePassword(WebRequestContext& context);
bool PassesModifyPassword(WebRequestContext& context);

// A multimedia user's own folder with its quota files, deleted when it is one to delete.
void DeleteMMSUserFolder(const std::string& number);
