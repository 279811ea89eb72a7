// Names that would escape the users folder, share another account's folder
// or break an INI line are refused; ordinary names pass.
#include <gtest/gtest.h>

#include "shared/accounts/account_names.h"

TEST(AccountNames, RefusesWhatCouldEscapeOrCollide) {
  for (const char* name : {"", ".", "..", " a", ";a", "a/b", "a\\b", "a=b", "[a", "a]", "a\r\nb", "a\x7f"}) {
    EXPECT_FALSE(IsStorableAccountName(name)) << name;
  }
  for (const char* name : {"alice", "a b", "a.b", "...", "a-b", "+4412345", "a;b"}) {
    EXPECT_TRUE(IsStorableAccountName(name)) << name;
  }
}
