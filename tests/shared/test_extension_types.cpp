// Content types of media files by extension: the built-in list of the
// caller, PAVOTYPE.INI [Extensions] in the program folder, the shipped table,
// then "application/" and the extension.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "shared/encoding/extension_types.h"
#include "tests/test_support/temp_folder.h"

namespace {

TEST(ExtensionTypes, BuiltInThenPavoTypeThenTableThenApplication) {
  test_support::TempFolder program("extension-types");
  std::ofstream(program.path() + "PAVOTYPE.INI") << "[Extensions]\r\n.xyz=application/x-listed\r\n.gif=image/x-ini\r\n";
  const char* saved = std::getenv("TARSK_PROGRAM_DIR");
  const std::string restore = saved ? saved : "";
  ::setenv("TARSK_PROGRAM_DIR", program.path().c_str(), 1);
  DorvaneResetForTests();
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"PHOTO.JPEG", "image/jpeg"},
      {"a.Jpg", "image/jpeg"},
      {"x.mms", "application/vnd.wap.mms-message"},
      {"page.wml", "text/vnd.wap.wml"},
      {"pres.SMIL", "application/smil"},
      {"anim.gif", "image/gif"},               // the built-in list before the file
      {"data.xyz", "application/x-listed"},    // the file
      {"pic.png", "image/png"},                // the shipped table
      {"file.qqq", "application/qqq"},         // nothing knows it
      {"noextension", "application/octet-stream"},
      {"dir.d\\name", "application/octet-stream"},  // a folder's dot is no extension
      {"dir\\a.txt", "text/plain"},
      {"pic.jpg.dm", "application/vnd.oma.drm.message"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetExtensionContentType(c.name), c.type) << c.name;
  // The administration's list: DRM messages before the file too.
  std::ofstream(program.path() + "PAVOTYPE.INI", std::ios::app) << ".dm=application/x-ini\r\n";
  DorvaneResetForTests();
  EXPECT_EQ(GetExtensionContentType("a.DM", ExtensionList::Admin), "application/vnd.oma.drm.message");
  EXPECT_EQ(GetExtensionContentType("a.dm"), "application/x-ini");
  EXPECT_EQ(GetExtensionContentType("a.gif", ExtensionList::Admin), "image/gif");

  if (saved) {
    ::setenv("TARSK_PROGRAM_DIR", restore.c_str(), 1);
  } else {
    ::unsetenv("TARSK_PROGRAM_DIR");
  }
  DorvaneResetForTests();
}

}  // namespace
