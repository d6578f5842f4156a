// Saves of what changed: the core keeps the lists it last read or saved, applies a change to them
// and writes the same document a whole save of the resulting lists would write; a change made
// against other lists is refused and writes nothing.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/state_store.h"
#include "core/host/runtime.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"

namespace vantri {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Each test gets its own directory, runtime and state, so none sees another's files. The commands
// of one test share state_, which holds the lists between a read or save and the next change.
class StateChanges : public ::testing::Test {
 protected:
  FilesContext ctx() { return CommandContext{state_, app_, runtime_.executor()}; }
  CommandResult get() { return test::run_task(runtime_, get_download_state(ctx())); }
  CommandResult save(json value) {
    return test::run_task(runtime_, save_download_state(ctx(), std::move(value)));
  }
  CommandResult change(json changes) {
    return test::run_task(runtime_, save_download_changes(ctx(), std::move(changes)));
  }
  // Raw bytes, not parsed JSON, so the tests also notice a difference in layout or escaping.
  std::string file() const { return test::read_file(data_ / "download-state.json"); }
  std::string backup() const { return test::read_file(data_ / "download-state.json.bak"); }

  // The order of these members matters: data_ is built from tmp_ and app_ from data_. Destruction
  // runs the other way, so the directory outlives everything that uses it.
  test::TempDir tmp_;
  fs::path data_ = tmp_ / "data";
  Runtime runtime_{2};
  FilesState state_;
  test::FakeApp app_{data_};
};

// The note holds a newline and quotes, so a byte comparison of the file also covers escaping.
json download(const std::string& id, const std::string& status) {
  return {{"videoId", id},
          {"status", status},
          {"localPath", "/films/" + id + ".mov"},
          {"note", "line\nbreak \"quoted\""}};
}
// Two uploads with the same id and different chunks are two versions of one record: u1 goes from
// [0, 1] to [0, 3] below.
json upload(const std::string& id, int chunks) {
  return {{"id", id}, {"status", "uploading"}, {"completedChunks", json::array({0, chunks})}};
}

TEST_F(StateChanges, EachChangeWritesWhatAWholeSaveOfTheSameListsWould) {
  // No step names "extra", so finding it in the file after each one shows that a change keeps the
  // members it does not mention.
  json model = {{"version", 2},
                {"savedAt", 1},
                {"items", {download("a", "completed"), download("b", "pending")}},
                {"uploads", {upload("u1", 1)}},
                {"extra", {{"kept", true}}}};
  ASSERT_TRUE(save(model));

  // One change as the window sends it, next to the same edit made by hand on the model.
  struct Step {
    const char* what;
    json changes;
    std::function<void(json&)> expect;
  };
  // The steps build on each other, so their order matters. "count" is the list's length after the
  // change: a and b are stored, b is replaced and c is added, which gives 3.
  const Step steps[] = {
      {"a change in place and a new item at the end",
       {{"savedAt", 2},
        {"items", {{"put", {download("b", "failed"), download("c", "pending")}}, {"count", 3}}}},
       [](json& m) {
         m["savedAt"] = 2;
         // b is already in the list, so it keeps index 1; c is a new key and is appended.
         m["items"][1] = download("b", "failed");
         m["items"].push_back(download("c", "pending"));
       }},
      {"a removal, and an upload changed while another comes",
       {{"savedAt", 3},
        {"items", {{"remove", {"a"}}, {"count", 2}}},
        {"uploads", {{"put", {upload("u2", 2), upload("u1", 3)}}, {"count", 2}}}},
       [](json& m) {
         m["savedAt"] = 3;
         m["items"].erase(0);
         // The change puts u2 first, but u1 keeps its place because it was already stored, and u2
         // goes after it.
         m["uploads"] = {upload("u1", 3), upload("u2", 2)};
       }},
      {"removed and added again: it goes to the end",
       {{"items", {{"remove", {"b"}}, {"put", {download("b", "pending")}}, {"count", 2}}}},
       [](json& m) {
         // Removals apply before puts: [b, c] loses b, then b comes back as a new key, giving [c,
         // b]. The step sends no savedAt, so the model keeps 3.
         m["items"] = {download("c", "pending"), download("b", "pending")};
       }},
      {"a new order",
       {{"uploads", {{"order", {"u2", "u1"}}, {"count", 2}}}},
       [](json& m) {
         m["uploads"] = {upload("u2", 2), upload("u1", 3)};
       }},
      {"everything removed",
       {{"items", {{"remove", {"b", "c", "unknown"}}, {"count", 0}}}},
       [](json& m) { m["items"] = json::array(); }},
  };
  for (const auto& step : steps) {
    // Taken before the change, because the change replaces these bytes and they must then turn up
    // in the backup.
    const std::string before = file();
    auto r = change(step.changes);
    ASSERT_TRUE(r) << step.what << ": " << r.error();
    step.expect(model);
    EXPECT_EQ(file(), model.dump(2)) << step.what;
    EXPECT_EQ(backup(), before) << step.what << ": the previous state is the backup";
  }
  // The file's bytes were checked after each step; this checks that reading them back gives the
  // same document.
  auto read = get();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, model);
}

TEST_F(StateChanges, AChangeMadeAgainstOtherListsIsRefusedWholeAndWritesNothing) {
  ASSERT_TRUE(save({{"version", 2},
                    {"items", {download("a", "pending"), download("b", "pending")}},
                    {"uploads", json::array()}}));
  // Every refused case is compared with these bytes, so even a partly applied change would show.
  const std::string saved = file();
  struct Case {
    const char* what;
    json changes;
    const char* error;
  };
  // Two items are stored. Putting c would make 3, not 2; removing zzz leaves 2, not 1. An unknown
  // key in "remove" is no fault in itself: the last step of the test above removes one with a
  // matching count and succeeds.
  const Case cases[] = {
      {"a count the lists do not reach",
       {{"items", {{"put", {download("c", "pending")}}, {"count", 2}}}},
       "differ from the window's"},
      {"removing what is not there",
       {{"items", {{"remove", {"zzz"}}, {"count", 1}}}},
       "differ from the window's"},
      {"an order naming an item the list does not hold",
       {{"items", {{"order", {"a", "x"}}, {"count", 2}}}},
       "does not name its items"},
      {"an order naming an item twice",
       {{"items", {{"order", {"a", "a"}}, {"count", 2}}}},
       "does not name its items"},
      {"an item without its key",
       {{"items", {{"put", {{{"status", "x"}}}}, {"count", 2}}}},
       "has no \"videoId\""},
      {"no count", {{"items", {{"put", {download("a", "failed")}}}}}, "count\" is missing"},
      {"a newer layout", {{"version", 3}}, "newer version"},
      // The second list's fault refuses the first list's change too.
      {"a good change beside a bad one",
       {{"items", {{"put", {download("a", "failed")}}, {"count", 2}}},
        {"uploads", {{"put", {upload("u", 1)}}, {"count", 5}}}},
       "differ from the window's"},
  };
  // The cases run in turn on the same state, so a refusal must not stop the next case from getting
  // its own error.
  for (const auto& c : cases) {
    auto r = change(c.changes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_THAT(r.error(), HasSubstr(c.error)) << c.what;
    EXPECT_EQ(file(), saved) << c.what;
  }
  // A whole save puts things right whatever was refused before.
  ASSERT_TRUE(
      save({{"version", 2}, {"items", {download("a", "failed")}}, {"uploads", json::array()}}));
  // The whole save left only a, so adding b makes the count 2.
  ASSERT_TRUE(change({{"items", {{"put", {download("b", "pending")}}, {"count", 2}}}}));
  EXPECT_EQ((*get())["items"].size(), 2u);
}

TEST_F(StateChanges, ChangesNeedListsThatAreKnownFromAReadOrAWholeSave) {
  const json one = {{"items", {{"put", {download("a", "pending")}}, {"count", 1}}}};
  // The count would fit an empty list, but nothing has been read or saved yet, so the core cannot
  // tell that the lists are empty.
  auto before = change(one);
  ASSERT_FALSE(before);
  EXPECT_THAT(before.error(), HasSubstr("must be saved whole"));

  // What was read is what the change applies to; a first start reads nothing, so it starts empty.
  ASSERT_TRUE(get());
  ASSERT_TRUE(change(one));
  EXPECT_EQ((*get())["items"], json::array({download("a", "pending")}));

  // A file with a damaged record: the window leaves it out, so its lists differ until saved whole.
  test::write_file(data_ / "download-state.json",
                   R"({"version":2,"items":[{"videoId":"a","status":"pending"},{"status":"?"}]})");
  ASSERT_TRUE(get());
  // The second record has no videoId. The window therefore holds one item and counts 1, while the
  // file has two records.
  auto damaged = change({{"items", {{"put", {download("a", "paused")}}, {"count", 1}}}});
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.error(), HasSubstr("must be saved whole"));
}

TEST_F(StateChanges, AFileChangedBehindTheCoresBackIsCheckedBeforeItBecomesTheBackup) {
  ASSERT_TRUE(get());
  ASSERT_TRUE(change({{"items", {{"put", {download("a", "pending")}}, {"count", 1}}}}));
  // The second change turns the first one's file into the backup, so the backup now holds a as
  // pending and the current file holds it as paused.
  ASSERT_TRUE(change({{"items", {{"put", {download("a", "paused")}}, {"count", 1}}}}));
  const std::string good = backup();
  // Someone else's bytes in place of the file the core wrote last.
  test::write_file(data_ / "download-state.json", "{ not a state");
  // The change applies to the lists held in memory, so it succeeds although the file can no longer
  // be parsed.
  ASSERT_TRUE(change({{"items", {{"put", {download("a", "failed")}}, {"count", 1}}}}));
  EXPECT_EQ(backup(), good) << "the damaged file never becomes the backup";
  bool kept_aside = false;
  // The name after the prefix is not fixed, so the directory is searched for it.
  for (const auto& entry : fs::directory_iterator(data_)) {
    kept_aside |= entry.path().filename().string().starts_with("download-state.json.unreadable-");
  }
  EXPECT_TRUE(kept_aside);
  EXPECT_EQ((*get())["items"][0]["status"], "failed");
}

}  // namespace
}  // namespace vantri
