// The stored lists read in pages: the file's top level is made out without parsing the lists'
// elements, each page parses its own, an element that does not parse is reported and left out,
// and once the last page is out the core keeps exactly the lists handed out, so that saves of
// what changed follow the read.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/state_scan.h"
#include "core/files/state_store.h"
#include "core/host/runtime.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"

namespace vantri {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// ---- the scan ----------------------------------------------------------------------------------

TEST(StateScan, DelimitsEachElementOfTheListsAndParsesTheRest) {
  const json tricky = {{"videoId", "a"}, {"name", "brackets ] } [ { and \"quotes\" \\ in text"}};
  const json items = {tricky, {{"videoId", "b"}, {"parts", {{1, 2}, {{"x", {}}}}}}, 7, "text"};
  const json doc = {{"version", 2},
                    {"savedAt", 5},
                    {"items", items},
                    {"uploads", json::array()},
                    {"extra", {{"nested", {1, 2}}}}};
  for (const std::string& text : {doc.dump(), doc.dump(2), doc.dump(4)}) {
    auto scanned = files::scan_state(text);
    ASSERT_TRUE(scanned) << scanned.error();
    ASSERT_TRUE(scanned->items);
    ASSERT_EQ(scanned->items->size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(json::parse(scanned->element((*scanned->items)[i])), items[i]) << i;
    }
    ASSERT_TRUE(scanned->uploads);
    EXPECT_TRUE(scanned->uploads->empty());
    EXPECT_EQ(scanned->head, json({{"version", 2}, {"savedAt", 5}, {"extra", doc["extra"]}}));
  }
}

TEST(StateScan, AnElementThatIsNotJsonIsDelimitedAloneWhileTheTopLevelHolds) {
  const std::string text =
      R"({"items": [{"videoId": "a"}, {"videoId": tru, "x": [1}, , {"videoId": "c"}]})";
  auto scanned = files::scan_state(text);
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_EQ(scanned->items->size(), 4u);
  std::vector<bool> parses;
  for (auto slice : *scanned->items) parses.push_back(json::accept(scanned->element(slice)));
  EXPECT_EQ(parses, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(json::parse(scanned->element((*scanned->items)[3]))["videoId"], "c");
  EXPECT_FALSE(scanned->uploads) << "no uploads member, no uploads list";
}

TEST(StateScan, ATopLevelThatCannotBeMadeOutFails) {
  const char* cases[] = {
      R"([1, 2])",
      R"({"items": [{"videoId": "a"}])",            // the object never closes
      R"({"items": [{"videoId": "a"} {"b": 1}]})",  // no comma between elements
      R"({"version": 2 "items": []})",              // no comma between members
      R"({"version": 2} trailing)",
      R"({"items": [{"name": "never ends}]})",
      R"({"version": tru, "items": []})",  // a member outside the lists that is not JSON
      R"({version: 2})",
  };
  for (const char* text : cases) {
    auto scanned = files::scan_state(text);
    ASSERT_FALSE(scanned) << text;
    EXPECT_THAT(scanned.error(), StartsWith("not JSON")) << text;
  }
}

// ---- the read in pages -------------------------------------------------------------------------

class StatePages : public ::testing::Test {
 protected:
  FilesContext ctx() { return CommandContext{state_, app_, runtime_.executor()}; }
  CommandResult page(std::optional<std::string> id = std::nullopt,
                     std::optional<std::uint64_t> n = std::nullopt) {
    return test::run_task(runtime_, get_download_state_page(ctx(), std::move(id), n));
  }
  CommandResult get() { return test::run_task(runtime_, get_download_state(ctx())); }
  CommandResult save(json value) {
    return test::run_task(runtime_, save_download_state(ctx(), std::move(value)));
  }
  CommandResult change(json changes) {
    return test::run_task(runtime_, save_download_changes(ctx(), std::move(changes)));
  }
  std::string file() const { return test::read_file(data_ / "download-state.json"); }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(data_);
    test::write_file(data_ / name, text);
  }
  std::vector<std::string> kept_aside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(data_)) {
      const auto name = e.path().filename().string();
      if (name.find(".unreadable-") != std::string::npos) out.push_back(name);
    }
    return out;
  }

  // Every page of a new read, in order; the lists joined, and the pages as answered.
  struct Read {
    json items = json::array();
    json uploads = json::array();
    json skipped = json::array();
    std::vector<json> pages;
  };
  Read read_all() {
    Read out;
    std::optional<std::string> id;
    for (std::uint64_t n = 0;; ++n) {
      auto r = page(id, n);
      EXPECT_TRUE(r) << (r ? "" : r.error());
      if (!r) return out;
      id = (*r)["readId"].get<std::string>();
      for (const auto& item : r->value("items", json::array())) out.items.push_back(item);
      for (const auto& item : r->value("uploads", json::array())) out.uploads.push_back(item);
      for (const auto& s : (*r)["skipped"]) out.skipped.push_back(s);
      out.pages.push_back(*r);
      if ((*r)["last"].get<bool>()) return out;
    }
  }

  test::TempDir tmp_;
  fs::path data_ = tmp_ / "data";
  Runtime runtime_{2};
  FilesState state_;
  test::FakeApp app_{data_};
};

json download(std::size_t i) {
  return {{"videoId", "v" + std::to_string(i)},
          {"status", i % 3 == 0 ? "completed" : "paused"},
          {"name", "take " + std::to_string(i) + " \"final\"\n.mov"}};
}
json upload(std::size_t i) {
  return {{"id", "u" + std::to_string(i)}, {"status", "paused"}, {"chunks", {0, i}}};
}
json document(std::size_t downloads, std::size_t uploads) {
  json doc = {{"version", 2}, {"savedAt", 1}, {"items", json::array()}, {"uploads", json::array()}};
  for (std::size_t i = 0; i < downloads; ++i) doc["items"].push_back(download(i));
  for (std::size_t i = 0; i < uploads; ++i) doc["uploads"].push_back(upload(i));
  return doc;
}

TEST_F(StatePages, ASavedListComesBackInPagesAndSavesOfChangesFollowIt) {
  json model = document(2500, 300);
  ASSERT_TRUE(save(model));
  state_.stored_lists.reset();  // as at a new start

  auto read = read_all();
  EXPECT_EQ(read.items, model["items"]);
  EXPECT_EQ(read.uploads, model["uploads"]);
  EXPECT_TRUE(read.skipped.empty());
  // A small first page, then pages of a thousand of each list; only the last says so.
  ASSERT_EQ(read.pages.size(), 4u);
  EXPECT_EQ(read.pages[0]["items"].size(), 200u);
  EXPECT_EQ(read.pages[0]["uploads"].size(), 200u);
  EXPECT_EQ(read.pages[1]["items"].size(), 1000u);
  EXPECT_EQ(read.pages[1]["uploads"].size(), 100u);
  EXPECT_EQ(read.pages[3]["items"].size(), 300u);
  EXPECT_EQ(read.pages[3]["uploads"].size(), 0u);
  for (std::size_t n = 0; n < read.pages.size(); ++n) {
    EXPECT_EQ(read.pages[n]["last"], n + 1 == read.pages.size()) << n;
    EXPECT_EQ(read.pages[n]["counts"], json({{"items", 2500}, {"uploads", 300}})) << n;
  }

  // The core now holds the lists handed out: a change writes what a whole save would.
  json failed = download(7);
  failed["status"] = "failed";
  ASSERT_TRUE(change(
      {{"savedAt", 2}, {"items", {{"put", {failed}}, {"remove", {"v0"}}, {"count", 2499}}}}));
  model["savedAt"] = 2;
  model["items"][7]["status"] = "failed";
  model["items"].erase(0);
  EXPECT_EQ(file(), model.dump(2));
}

TEST_F(StatePages, BeforeTheLastPageNewWorkIsSavedWithEverythingStoredAndThePagesGoOn) {
  json model = document(2500, 300);
  ASSERT_TRUE(save(model));
  state_.stored_lists.reset();
  auto first = page();
  ASSERT_TRUE(first);
  const std::string id = (*first)["readId"];

  // The window holds the first 200 of each list and queues a new download, fails one it has, and
  // takes a stored download again that it has not been handed yet (the same key): its count is
  // what it holds.
  json failed = download(7);
  failed["status"] = "failed";
  json again = download(2400);
  again["status"] = "pending";
  const json fresh = {{"videoId", "new"}, {"status", "pending"}};
  ASSERT_TRUE(change({{"savedAt", 2},
                      {"items", {{"put", {failed, fresh, again}}, {"count", 202}}},
                      {"uploads", {{"remove", {"u3"}}, {"count", 199}}}}))
      << "a change against the items handed out is saved at once";
  model["savedAt"] = 2;
  model["items"][7] = failed;
  model["items"][2400] = again;
  model["items"].push_back(fresh);
  model["uploads"].erase(3);
  EXPECT_EQ(file(), model.dump(2)) << "nothing stored is lost, whether handed out or not";

  // Until the window has every item, it cannot set the order, and a count of the whole lists is
  // not its own.
  auto reorder = change({{"items", {{"order", {"new"}}, {"count", 202}}}});
  ASSERT_FALSE(reorder);
  EXPECT_THAT(reorder.error(), HasSubstr("cannot be set before"));
  EXPECT_FALSE(change({{"items", {{"count", 2501}}}}));

  // The pages go on as stored; once the window has them all, its count is the whole list's.
  json items = (*first)["items"];
  for (std::uint64_t n = 1;; ++n) {
    auto r = page(id, n);
    ASSERT_TRUE(r) << r.error();
    for (const auto& item : (*r)["items"]) items.push_back(item);
    if (n == 1) {
      ASSERT_TRUE(change({{"uploads", {{"put", {upload(250)}}, {"count", 299}}}}))
          << "a later change counts the pages handed out since";
    }
    if ((*r)["last"].get<bool>()) break;
  }
  EXPECT_EQ(items, document(2500, 0)["items"]);
  model["uploads"][249] = upload(250);  // u250, one place earlier after u3 went
  ASSERT_TRUE(change({{"savedAt", 3}, {"items", {{"remove", {"v0"}}, {"count", 2500}}}}));
  model["savedAt"] = 3;
  model["items"].erase(0);
  EXPECT_EQ(file(), model.dump(2));
}

TEST_F(StatePages, UntilTheLastPageIsOutAChangeAgainstOtherListsIsRefusedAndAWholeSaveStays) {
  ASSERT_TRUE(save(document(1500, 0)));
  auto first = page();
  ASSERT_TRUE(first);
  // Counted as if the window held the whole list: not the window's lists, refused.
  auto refused = change({{"items", {{"put", {download(1)}}, {"count", 1500}}}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("saved whole"));

  // A whole save between the pages: the rest of the read still comes, but the core keeps the
  // saved lists, not the read ones.
  const json saved = document(3, 1);
  ASSERT_TRUE(save(saved));
  const std::string id = (*first)["readId"];
  for (std::uint64_t n = 1;; ++n) {
    auto r = page(id, n);
    ASSERT_TRUE(r) << r.error();
    if ((*r)["last"].get<bool>()) break;
  }
  ASSERT_TRUE(change({{"uploads", {{"put", {upload(9)}}, {"count", 2}}}}));
  json expected = saved;
  expected["uploads"].push_back(upload(9));
  EXPECT_EQ(file(), expected.dump(2));
}

TEST_F(StatePages, AnItemThatDoesNotParseIsReportedAndLeftOutAndTheRestComes) {
  // As a save writes it, with the second download damaged inside.
  json doc = document(3, 2);
  std::string text = doc.dump(2);
  const std::string good = "\"name\": \"take 1";
  text.replace(text.find(good), good.size(), "\"name\": tak \"e 1");
  write("download-state.json", text);

  auto read = read_all();
  EXPECT_EQ(read.items, json({download(0), download(2)}));
  EXPECT_EQ(read.uploads, doc["uploads"]);
  ASSERT_EQ(read.skipped.size(), 1u);
  EXPECT_EQ(read.skipped[0]["list"], "items");
  EXPECT_EQ(read.skipped[0]["index"], 1);
  EXPECT_THAT(read.skipped[0]["reason"].get<std::string>(), HasSubstr("parse"));
  EXPECT_EQ(read.pages[0]["counts"]["items"], 3) << "the stored elements, damaged ones too";

  // The core keeps the items that came: a change against them is taken, the damaged file is kept
  // aside and the file written is what a whole save of those lists gives.
  ASSERT_TRUE(change({{"uploads", {{"remove", {"u0"}}, {"count", 1}}}, {"items", {{"count", 2}}}}));
  json expected = doc;
  expected["items"] = {download(0), download(2)};
  expected["uploads"].erase(0);
  EXPECT_EQ(file(), expected.dump(2));
  EXPECT_EQ(kept_aside().size(), 1u);
}

TEST_F(StatePages, FilesThatCannotBeRestoredAreJudgedAsTheWholeReadJudgesThem) {
  const json backup = document(2, 1);
  const std::string good = backup.dump(2);
  struct Case {
    const char* what;
    std::string current;  // empty: no current file
    std::string backup;   // empty: no backup
    const char* error;    // empty: the backup's lists come back
  };
  const Case cases[] = {
      {"a current file cut short", good.substr(0, good.size() / 2), good, ""},
      {"a current file of a newer layout", R"({"version": 3, "items": []})", good, ""},
      {"a current file of the wrong type", "[1]", good, ""},
      {"no current file", "", good, ""},
      {"neither restores", R"({"version": 3})", "\"text\"",
       "download-state.json cannot be used (it was saved by a newer version of Vantri (layout 3; "
       "this version reads layouts up to 2)), nor can its backup (it holds a text, not a transfer "
       "list). The unreadable files were kept aside as "},
      {"lists that are not lists", R"({"items": {}})", "",
       "download-state.json cannot be used (it has \"items\" that are not a list) and there is no "
       "backup"},
  };
  for (const auto& c : cases) {
    fs::remove_all(data_);
    if (!c.current.empty()) write("download-state.json", c.current);
    if (!c.backup.empty()) write("download-state.json.bak", c.backup);
    auto r = page();
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ((*r)["items"], backup["items"]) << c.what;
      EXPECT_EQ((*r)["uploads"], backup["uploads"]) << c.what;
      EXPECT_EQ(kept_aside().size(), c.current.empty() ? 0u : 1u) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_THAT(r.error(), StartsWith(c.error)) << c.what;
      // The next saves start new lists.
      EXPECT_TRUE(change({{"items", {{"put", {download(1)}}, {"count", 1}}}})) << c.what;
    }
  }
}

TEST_F(StatePages, NothingStoredIsOnePageWithoutListsAndNewListsFollow) {
  auto r = page();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->contains("items"));
  EXPECT_FALSE(r->contains("uploads"));
  EXPECT_EQ((*r)["last"], true);
  ASSERT_TRUE(change({{"version", 2}, {"items", {{"put", {download(1)}}, {"count", 1}}}}));
  EXPECT_EQ(file(),
            json({{"version", 2}, {"items", {download(1)}}, {"uploads", json::array()}}).dump(2));
}

TEST_F(StatePages, PagesAreTakenInOrderFromTheReadThatIsHeld) {
  ASSERT_TRUE(save(document(1500, 0)));
  auto first = page();
  ASSERT_TRUE(first);
  const std::string id = (*first)["readId"];
  auto skipped_ahead = page(id, 2);
  ASSERT_FALSE(skipped_ahead);
  EXPECT_THAT(skipped_ahead.error(), HasSubstr("page 1 comes next"));
  EXPECT_FALSE(page(id, 0)) << "a page is given once";
  EXPECT_FALSE(page("no such read", 1));

  // A new read replaces the one held.
  auto again = page();
  ASSERT_TRUE(again);
  EXPECT_NE((*again)["readId"], id);
  auto gone = page(id, 1);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error(), HasSubstr("no longer held"));
  EXPECT_TRUE(page((*again)["readId"].get<std::string>(), 1));
}

}  // namespace
}  // namespace vantri
