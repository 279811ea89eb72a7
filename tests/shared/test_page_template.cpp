// The template engine: each field escaped for the place it stands in, URLs
// held to http and https, the line rules (lists, sections, NoCrlf, widths),
// marker blocks, and templates kept until a file they were made of changes,
// includes among them, while threads share them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/text/page_template.h"
#include "shared/text/page_templates.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Render(const std::string& text, const page::Fill& fill, page::Rules rules = {}) {
  return page::Template(text, rules).Render(fill);
}

TEST(PageTemplate, EachPlaceEscapesWhatCouldLeaveIt) {
  const std::string hostile = "\"'<b>&amp; `x`=y z";
  struct Case {
    const char* what;
    const char* text;
    const char* out;
  } cases[] = {
      {"text", "<p>@@V@@</p>", "<p>&quot;'&lt;b&gt;&amp;amp; `x`=y z</p>"},
      {"double-quoted attribute", "<input value=\"@@V@@\">",
       "<input value=\"&quot;&#39;&lt;b&gt;&amp;amp; `x`=y z\">"},
      {"single-quoted attribute", "<input value='@@V@@'>", "<input value='&quot;&#39;&lt;b&gt;&amp;amp; `x`=y z'>"},
      {"bare attribute", "<input value=@@V@@>",
       "<input value=&quot;&#39;&lt;b&gt;&amp;amp;&#32;&#96;x&#96;&#61;y&#32;z>"},
      {"among the attributes", "<input @@V@@>", "<input bampxyz>"},
      {"event handler", "<a onclick=\"f('@@V@@')\">", "<a onclick=\"f('bamp xy z')\">"},
      {"comment", "<!-- @@V@@ -->", "<!-- &quot;'&lt;b&gt;&amp;amp; `x`=y z -->"},
      {"script", "<script>var s = '@@V@@';</script>", "<script>var s = '&quot;'&lt;b&gt;&amp;amp; `x`=y z';</script>"},
      {"after a script", "<script>x</script><p title=\"@@V@@\">",
       "<script>x</script><p title=\"&quot;&#39;&lt;b&gt;&amp;amp; `x`=y z\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Render(c.text, page::Fill().Text("V", hostile)), std::string(c.out) + "\r\n");
  }
}

TEST(PageTemplate, UrlsKeepToHttpAndHttps) {
  struct Case {
    const char* value;
    const char* out;
  } cases[] = {
      {"http://a.example/x?a=1&b=2", "http://a.example/x?a=1&amp;b=2"},
      {"HTTPS://a.example/", "HTTPS://a.example/"},
      {"/ADMIN/USERS", "/ADMIN/USERS"},
      {"page.htm?x=a:b", "page.htm?x=a:b"},
      {"javascript:alert(1)", "#"},
      {" JavaScript:alert(1)", "#"},
      {"data:text/html,<script>alert(1)</script>", "#"},
      {"vbscript:x", "#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A text value where a URL goes is checked as a URL; a URL value as well.
    EXPECT_EQ(Render("<a href=\"@@U@@\">", page::Fill().Text("U", c.value)), "<a href=\"" + std::string(c.out) + "\">\r\n");
    EXPECT_EQ(Render("<form action=@@U@@>", page::Fill().Url("U", c.value)).substr(0, 13), "<form action=");
  }
  // Not at the start of the value it is a part of the URL, escaped.
  EXPECT_EQ(Render("<a href=\"/x?f=@@U@@\">", page::Fill().Text("U", "javascript:1&\"")),
            "<a href=\"/x?f=javascript:1&amp;&quot;\">\r\n");
  // Percent-encoded whole, as the submission reply's continue link goes.
  EXPECT_EQ(Render("<a href=\"@@U@@\">", page::Fill().Url("U", "http://x/a?b=c d\"", page::UrlForm::kEncoded)),
            "<a href=\"http://x/a%3Fb=c%20d%22\">\r\n");
  // The code's own link may be a script.
  EXPECT_EQ(Render("<a href=\"@@U@@\">", page::Fill().CodeUrl("U", "javascript:history.back()", page::UrlForm::kEncoded)),
            "<a href=\"javascript:history.back()\">\r\n");
  // Markup the code built goes as it is.
  EXPECT_EQ(Render("<p>@@M@@</p>", page::Fill().Html("M", page::Markup("<br/>"))), "<p><br/></p>\r\n");
}

TEST(PageTemplate, LineRules) {
  const std::string text =
      "head @@Title@@\n"
      "<OPTION VALUE=\"@@Top@@\">@@Item@@</OPTION>\n"
      "@@BeginIfError@@\n"
      "error: @@Error@@\n"
      "@@EndIfError@@\n"
      "@@BeginNoCrlf@@\n"
      "a\n"
      "b\n"
      "@@EndNoCrlf@@\n"
      "[@@Item@@:4][@@Title@@:-3][@@Unknown@@:2]\n"
      "@@LIST@@ @@list@@\n"
      "@@BeginIfMissing@@\n";
  page::Fill fill;
  fill.Text("TITLE", "t").Text("Error", "<e>").Section("Error", false);
  fill.Lines("Item", {page::Fill().Text("Item", "one").Text("Top", "0"),
                      page::Fill().Text("Item", "two<").Text("Top", "1").Selected()},
             {"<OPTION VALUE=", "<OPTION SELECTED VALUE="});
  fill.Lines("List", {});
  EXPECT_EQ(Render(text, fill, {4096, true}),
            "head t\r\n"
            "<OPTION VALUE=\"0\">one</OPTION>\r\n"
            "<OPTION SELECTED VALUE=\"1\">two&lt;</OPTION>\r\n"
            "ab"
            "[one ][  t][@@Unknown@@:2]\r\n"
            "[two&lt;][  t][@@Unknown@@:2]\r\n"
            "@@BeginIfMissing@@\r\n");
  // A section shown keeps its lines but never its markers; without the
  // NoCrlf rule its markers are lines like any other.
  fill.Section("Error", true);
  EXPECT_EQ(Render("@@BeginIfError@@\nerror: @@Error@@\n@@EndIfError@@\n@@BeginNoCrlf@@\n", fill),
            "error: &lt;e&gt;\r\n@@BeginNoCrlf@@\r\n");
  // A value is never searched for fields again.
  EXPECT_EQ(Render("@@A@@ @@B@@", page::Fill().Text("A", "@@B@@").Text("B", "b")), "@@B@@ b\r\n");
}

TEST(PageTemplate, MarkerBlocksAndTheirField) {
  const page::MarkerBlock blocks[] = {
      {"<!S1>", "<!E1>", true, "@@N@@", "<5>"},
      {"<!S2>", "<!E2>", false, {}, {}},
  };
  std::string text = "a<!s1>@@N@@ @@N@@<!E1>b<!S2>x<!E2>c<!S2>d@@N@@";
  page::ApplyMarkerBlocks(text, blocks);
  EXPECT_EQ(text, "a&lt;5&gt; @@N@@bcd@@N@@");
}

class PageTemplates : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(folder_.path() + name).parent_path());
    std::ofstream(folder_.path() + name, std::ios::binary | std::ios::trunc) << text;
  }
  page::Source Source() {
    page::Source source;
    source.folders = {folder_.path() + "account/", folder_.path()};
    source.subfolder = "PAGES/";
    source.root = folder_.path();
    return source;
  }
  test_support::TempFolder folder_{"pages"};
};

TEST_F(PageTemplates, KeptUntilAFileTheyWereMadeOfChanges) {
  page::ForgetTemplatesForTests();
  Write("pages/page.htm", "<!@@Include head.htm@@>@@X@@\n<!@@Include /style.css@@>");
  Write("pages/head.htm", "head ");
  Write("style.css", "css");
  Write("account/", "");
  auto first = page::LoadTemplate(Source(), "page.htm");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Render(page::Fill().Text("X", "x")), "head x\r\ncss\r\n");
  EXPECT_EQ(page::LoadTemplate(Source(), "PAGE.HTM"), page::LoadTemplate(Source(), "PAGE.HTM"));  // kept

  // A change to an included file is seen at the next use.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Write("style.css", "new css");
  EXPECT_EQ(page::LoadTemplate(Source(), "page.htm")->Render({}), "head @@X@@\r\nnew css\r\n");
  // A file of the same name in an earlier folder shadows it from then on.
  Write("account/PAGES/page.htm", "mine");
  EXPECT_EQ(page::LoadTemplate(Source(), "page.htm")->Render({}), "mine\r\n");
  // A page looked for in vain is found at the next use once it appears,
  // in either folder.
  EXPECT_FALSE(page::LoadTemplate(Source(), "later.htm"));
  Write("pages/later.htm", "later");
  EXPECT_EQ(page::LoadTemplate(Source(), "later.htm")->Render({}), "later\r\n");
  EXPECT_FALSE(page::LoadTemplate(Source(), "sooner.htm"));
  Write("account/PAGES/sub/x", "");
  Write("account/PAGES/sooner.htm", "sooner");
  EXPECT_EQ(page::LoadTemplate(Source(), "sooner.htm")->Render({}), "sooner\r\n");
  // Includes within includes stop at eight, and a missing one leaves nothing.
  Write("pages/loop.htm", "<<!@@Include loop.htm@@>><!@@Include none.htm@@>");
  const std::string looped = page::LoadTemplate(Source(), "loop.htm")->text();
  EXPECT_EQ(looped, std::string(8, '<') + std::string(8, '>'));
  EXPECT_FALSE(page::LoadTemplate(Source(), "none.htm"));
  // No link out of the folders is followed.
  fs::create_symlink("/etc/hostname", folder_.path() + "pages/link.htm");
  EXPECT_FALSE(page::LoadText(Source(), "link.htm"));
}

TEST_F(PageTemplates, ThreadsShareKeptTemplatesWhileTheFileChanges) {
  page::ForgetTemplatesForTests();
  Write("pages/page.htm", "<p>@@X@@</p>");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const auto found = page::LoadTemplate(Source(), "page.htm");
        const std::string out = found ? found->Render(page::Fill().Text("X", "<x>")) : "";
        // Whichever version it reads, a page comes whole.
        if (out != "<p>&lt;x&gt;</p>\r\n" && out != "<div>&lt;x&gt;</div>\r\n" && !out.empty()) ++wrong;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    const std::string text = i % 2 ? "<p>@@X@@</p>" : "<div>@@X@@</div>";
    const std::string draft = folder_.path() + "pages/draft";
    std::ofstream(draft, std::ios::binary | std::ios::trunc) << text;
    fs::rename(draft, folder_.path() + "pages/page.htm");  // replaced whole, as an editor saves
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
