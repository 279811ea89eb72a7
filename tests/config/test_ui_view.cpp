// The view state the browser reads: program texts as JSON strings that stay
// strings (markup, quotes, control characters, the line separators escaped;
// bytes that are no UTF-8 as U+FFFD), labels without their "&", and a list's
// rows a page at a time in the order it is sorted, each with its index in
// the model, which the user's acts name.
#include <gtest/gtest.h>

#include <string>

#include "config/frame/config_page.h"
#include "config/frame/program_state.h"
#include "config/frame/property_sheet.h"
#include "config/web/json_text.h"
#include "config/web/ui_view.h"
#include "tests/config/scripted_port.h"

namespace {

TEST(UiView, TextsAreStringsAndNothingElse) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"<img src=x onerror=alert(1)>", "\"\\u003cimg src=x onerror=alert(1)\\u003e\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x&y'z", "\"x\\u0026y\\u0027z\""},
      {"line\r\nnext\ttab\x01", "\"line\\r\\nnext\\ttab\\u0001\""},
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF" "byte", "\"bad\xEF\xBF\xBD" "byte\""},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
  EXPECT_EQ(DisplayLabel("&Sample && more:"), "Sample & more:");
}

TEST(UiView, ListsShowAPageOfRowsInTheirOrder) {
  ResetProgramStateForTests();
  configtest::ScriptedPort port;
  PropertySheet sheet("Sheet", port);
  ConfigPage* page = nullptr;
  sheet.AddPage("Lists", [&] {
    auto made = std::make_unique<ConfigPage>("Lists");
    Control list;
    list.id = "accounts";
    list.kind = ControlKind::kList;
    list.columns = {{"Name", 20}, {"Messages", 0}};
    list.sortable = true;
    for (int i = 0; i < 250; ++i) list.rows.push_back({"user" + std::to_string(i), std::to_string((i * 37) % 250)});
    made->Add(std::move(list));
    page = made.get();
    return made;
  });
  port.SetSheet(&sheet);
  sheet.Open();
  std::string view = WriteUiView(port, "i");
  EXPECT_NE(view.find("\"total\":250,\"first\":0"), std::string::npos);
  EXPECT_NE(view.find("{\"index\":0,\"cells\":[\"user0\",\"0\"]}"), std::string::npos);
  EXPECT_EQ(view.find("\"user100\""), std::string::npos);  // a page is 100 rows

  // Sorted by a column: numbers by value; the rows keep their indices.
  page->Perform("accounts", CommandKind::kSort, "1");
  view = WriteUiView(port, "i");
  const size_t first = view.find("\"rows\":[{");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(view.compare(first, 40, "\"rows\":[{\"index\":0,\"cells\":[\"user0\",\"0\"]"), 0);
  EXPECT_NE(view.find("\"sortColumn\":1,\"sortAscending\":true"), std::string::npos);
  page->Perform("accounts", CommandKind::kSort, "1");
  EXPECT_NE(WriteUiView(port, "i").find("\"sortAscending\":false"), std::string::npos);

  // The next page; a choice names the row by its index in the model.
  UiEvent next;
  next.page = 0;
  next.action = "page";
  next.control = "accounts";
  next.value = "100";
  port.Post(next);
  UiEvent pick = next;
  pick.action = "select";
  pick.value = "249";
  port.Post(pick);
  port.RunPending();
  view = WriteUiView(port, "i");
  EXPECT_NE(view.find("\"total\":250,\"first\":100"), std::string::npos);
  EXPECT_EQ(page->At("accounts").selected, 249);
  EXPECT_NE(view.find("\"selected\":249"), std::string::npos);
  next.value = "9999";  // beyond the rows: the first page
  port.Post(next);
  port.RunPending();
  EXPECT_NE(WriteUiView(port, "i").find("\"first\":0"), std::string::npos);
}

// A list act names rows and, from the browser, the rows' generation: rows
// replaced since (a rebuild, a sort) are not chosen, nor several in a list
// of one choice, nor a row that is not there.
TEST(UiView, ListChoicesNameRowsOfTheirGeneration) {
  Control list;
  list.kind = ControlKind::kList;
  list.multiSelect = true;
  ReplaceRows(list, {{"a"}, {"b"}, {"c"}, {"d"}});
  list.selected = 2;
  const uint64_t g = list.generation;
  const std::string at = "@" + std::to_string(g);
  const struct {
    std::string value;
    bool taken;
    int selected;
    std::vector<int> selection;
  } cases[] = {
      {"1" + at, true, 1, {}},
      {"3,0,2" + at, true, 2, {0, 2, 3}},
      {"0,0" + at, true, 0, {}},
      {"-1" + at, true, -1, {}},
      {"3", true, 3, {}},  // a test's or a script's act without one
      {"2" + at, false, -1, {}},  // no change: nothing to tell the model
      {"1@" + std::to_string(g + 1), false, -1, {}},
      {"1@", false, -1, {}},
      {"4" + at, false, -1, {}},
      {"1,x" + at, false, -1, {}},
      {"1,-1" + at, false, -1, {}},
      {"", false, -1, {}},
  };
  for (const auto& c : cases) {
    Control l = list;
    EXPECT_EQ(ChooseRows(l, c.value), c.taken) << c.value;
    if (!c.taken) continue;
    EXPECT_EQ(l.selected, c.selected) << c.value;
    EXPECT_EQ(l.selection, c.selection) << c.value;
  }
  Control single = list;
  single.multiSelect = false;
  EXPECT_FALSE(ChooseRows(single, "0,1" + at));

  // Rows replaced by the same rows keep their generation; other rows move it
  // on and drop what no longer names a row.
  ASSERT_TRUE(ChooseRows(list, "1,3" + at));
  ReplaceRows(list, {{"a"}, {"b"}, {"c"}, {"d"}});
  EXPECT_EQ(list.generation, g);
  ReplaceRows(list, {{"a"}, {"b"}});
  EXPECT_EQ(list.generation, g + 1);
  EXPECT_TRUE(list.selection.empty());
  EXPECT_EQ(list.selected, 1);
  EXPECT_FALSE(ChooseRows(list, "0" + at));
  EXPECT_EQ(ChosenRows(list), std::vector<int>{1});
}

}  // namespace
