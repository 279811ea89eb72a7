// The extension table: content types by extension and back, and the
// built-in lists that come before PAVOTYPE.INI.
#include <gtest/gtest.h>

#include "codec/media_types.h"

namespace {

// Each row pairs an extension with the type ContentTypeForExtension must give. The rows show that
// case is ignored ("JPG" gives the same as ".jpg"), that the leading dot may be left out, and that
// an unknown or empty extension gives an empty string rather than a default type.
TEST(MediaTypes, ExtensionsAndContentTypes) {
  struct Case {
    const char* ext;
    const char* type;
  } cases[] = {{".jpg", "image/jpeg"}, {"JPG", "image/jpeg"}, {".gif", "image/gif"},
               {".amr", "audio/amr"},  {".3gp", "video/3gpp"}, {".smil", "application/smil"},
               {".txt", "text/plain"}, {".xyz", ""},           {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(ContentTypeForExtension(c.ext), c.type) << c.ext;
  EXPECT_EQ(ExtensionForContentType("image/jpeg"), ".jpg");
  // The reverse lookup ignores the case of the type and anything after the semicolon, so a type
  // with a charset parameter still maps to ".txt".
  EXPECT_EQ(ExtensionForContentType("Text/Plain; charset=utf-8"), ".txt");
  EXPECT_EQ(ExtensionForContentType("application/x-unknown"), "");
}

TEST(MediaTypes, BuiltInLists) {
  // The answer depends on the list asked: ".dm" is known to Admin but not to Gateway, and Table
  // gives nothing even for ".jpg".
  EXPECT_EQ(BuiltInContentType(".JPG", ExtensionList::Gateway), "image/jpeg");
  EXPECT_EQ(BuiltInContentType(".dm", ExtensionList::Gateway), "");
  EXPECT_EQ(BuiltInContentType(".dm", ExtensionList::Admin), "application/vnd.oma.drm.message");
  EXPECT_EQ(BuiltInContentType(".png", ExtensionList::Admin), "");  // after the file
  EXPECT_EQ(BuiltInContentType(".jpg", ExtensionList::Table), "");
}

}  // namespace
