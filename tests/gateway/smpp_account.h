// Gateway accounts for the SMPP server tests, written into the account file
// of the current data folder (TARSK_DATA) through Dorvane.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "outside/dorvane/dorvane.h"

namespace smpp_account {

struct Account {
  const char* name;
  const char* password = "pw";
  bool smpp = true;
  const char* allowed = "";  // mask list, empty: any address
  const char* forced = "";   // forced sender list
  const char* speed = "";    // "messages/seconds/connections"
  uint32_t perDay = 0;       // 0: the default limit
};

// Adds the account, replacing one of the same name.
inline void PutAccount(const Account& a) {
  SMSUserFileHandle file = nullptr;
  ASSERT_NE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE), 0);
  (void)SMSDeleteUser(file, a.name);
  GatewayUserRecord r{};
  std::strncpy(r.userName, a.name, sizeof r.userName - 1);
  std::strncpy(r.password, a.password, sizeof r.password - 1);
  r.smppLoginEnabled = a.smpp ? 1 : 0;
  std::strncpy(r.allowedAddresses, a.allowed, sizeof r.allowedAddresses - 1);
  std::strncpy(r.forcedSender, a.forced, sizeof r.forcedSender - 1);
  std::strncpy(r.speedLimit, a.speed, sizeof r.speedLimit - 1);
  r.messagesPerDay = a.perDay;
  EXPECT_NE(SMSAddUser(file, &r), 0);
  SMSCloseUserFile(file);
}

}  // namespace smpp_account
