// Content types of media files by extension: the built-in list of the
// caller, PAVOTYPE.INI [Extensions] in the program folder, the shipped table,
// then "application/" and the extension.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "shared/encoding/extension_types.h"
#include "shared/encoding/wsp_lookups.h"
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

// The centre's lookups: a content type passes as it is, an extension may
// lack its dot, the administration's list comes first; content types name
// their extension by the built-in types, then [MMS Content Types].
TEST(ExtensionTypes, TheCentresLookupsBothWays) {
  test_support::TempFolder program("extension-types");
  std::ofstream(program.path() + "PAVOTYPE.INI")
      << "[MMS Content Types]\r\naudio/amr=.amrx\r\nimage/jpeg=.jfif\r\n[Extensions]\r\n.amrx=audio/amr\r\n";
  const char* saved = std::getenv("TARSK_PROGRAM_DIR");
  const std::string restore = saved ? saved : "";
  ::setenv("TARSK_PROGRAM_DIR", program.path().c_str(), 1);
  DorvaneResetForTests();
  EXPECT_EQ(GetExtensionContentType("jpeg", ExtensionList::Centre), "image/jpeg");
  EXPECT_EQ(GetExtensionContentType("image/png", ExtensionList::Centre), "image/png");
  EXPECT_EQ(GetExtensionContentType("xyz", ExtensionList::Centre), "application/xyz");
  EXPECT_EQ(GetExtensionContentType(".DM", ExtensionList::Centre), "application/vnd.oma.drm.message");
  EXPECT_EQ(GetExtensionContentType("amrx", ExtensionList::Centre), "audio/amr");
  EXPECT_EQ(GetContentTypeExtension("Audio/AMR"), ".amrx");          // the file
  EXPECT_EQ(GetContentTypeExtension("image/jpeg; name=x"), ".jpg");  // the built-in types before it
  EXPECT_EQ(GetContentTypeExtension("video/3gpp"), ".3gp");          // the shipped table
  EXPECT_EQ(GetContentTypeExtension("application/x-none"), "");
  // The shipped file names the usual MMS types.
  ::setenv("TARSK_PROGRAM_DIR", (std::string(std::getenv("TARSK_BIN")) + "/").c_str(), 1);
  DorvaneResetForTests();
  EXPECT_EQ(GetContentTypeExtension("audio/amr"), ".amr");
  EXPECT_EQ(GetContentTypeExtension("audio/sp-midi"), ".mid");
  EXPECT_EQ(GetContentTypeExtension("audio/x-wav"), ".wav");
  if (saved) ::setenv("TARSK_PROGRAM_DIR", restore.c_str(), 1);
  else ::unsetenv("TARSK_PROGRAM_DIR");
  DorvaneResetForTests();
}

}  // namespace
