// The transfer state store: reads with their fall-back to the backup, saves with backup, .tmp and
// rename, and the promise that a current file that cannot be restored never takes the backup down
// with it and is itself kept aside, never overwritten.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/files/state_store.h"
#include "core/host/os/env.h"
#include "core/host/runtime.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/fault_env.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"

namespace vantri {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

using test::write_file;

class StateStore : public ::testing::Test {
 protected:
  FilesContext ctx() { return CommandContext{state_, app_, runtime_.executor()}; }
  CommandResult get() { return test::run_task(runtime_, get_download_state(ctx())); }
  CommandResult save(json value) {
    return test::run_task(runtime_, save_download_state(ctx(), std::move(value)));
  }

  fs::path current() const { return data_ / "download-state.json"; }
  fs::path backup() const { return data_ / "download-state.json.bak"; }
  fs::path tmp() const { return data_ / "download-state.json.tmp"; }
  void put(const fs::path& file, std::string_view content) { write_file(file, content); }
  // The files kept aside from `name` ("download-state.json" or its ".bak"), oldest name first.
  std::vector<fs::path> kept_aside(const std::string& name) const {
    std::vector<fs::path> found;
    if (!fs::exists(data_)) return found;
    for (const auto& entry : fs::directory_iterator(data_)) {
      if (entry.path().filename().string().starts_with(name + ".unreadable-")) {
        found.push_back(entry.path());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  test::TempDir tmp_;
  fs::path data_ = tmp_ / "data";
  Runtime runtime_{2};
  FilesState state_;
  test::FakeApp app_{data_};
};

const json kFirst = {
    {"version", 2}, {"savedAt", 1}, {"items", {{{"videoId", "v1"}}}}, {"uploads", json::array()}};
const json kSecond = {
    {"version", 2}, {"savedAt", 2}, {"items", json::array()}, {"uploads", json::array()}};

TEST_F(StateStore, FirstStartReadsAnEmptyObjectAndWritesNothing) {
  auto r = get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::object());
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(StateStore, SaveWritesTwoSpaceJsonWithoutFinalNewlineAndReadsItBack) {
  ASSERT_TRUE(save({{"version", 2},
                    {"items", {{{"name", "caf\u00e9.mov"}, {"size", 10}}}},
                    {"uploads", json::array()}}));
  EXPECT_EQ(test::read_file(current()),
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"caf\u00e9.mov\",\n"
            "      \"size\": 10\n"
            "    }\n"
            "  ],\n"
            "  \"uploads\": [],\n"
            "  \"version\": 2\n"
            "}");
  EXPECT_FALSE(fs::exists(backup())) << "nothing valid was there to back up";
  EXPECT_FALSE(fs::exists(tmp()));
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["items"][0]["name"], "caf\u00e9.mov");
}

TEST_F(StateStore, TransferListsRoundTripAndWhatCouldNotBeRestoredIsRefused) {
  for (const json& value : {json::object(), json{{"version", 1}}, kFirst}) {
    ASSERT_TRUE(save(value)) << value;
    auto r = get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, value);
  }
  // A save that reports success must read back: a value the read would set aside is refused,
  // and the stored list stays.
  const struct {
    json value;
    const char* why;
  } refused[] = {
      {nullptr, "holds nothing (null), not a transfer list"},
      {42, "holds a number, not a transfer list"},
      {"text", "holds a text, not a transfer list"},
      {json::array({1, "two"}), "holds an array, not a transfer list"},
      {{{"version", 3}, {"items", json::array()}}, "newer version of Vantri (layout 3;"},
      {{{"version", "2"}}, "layout version that is not a number"},
      {{{"version", 2}, {"uploads", json::object()}}, "has \"uploads\" that are not a list"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value.dump());
    auto r = save(c.value);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Cannot save a state that could not be restored: it "));
    EXPECT_THAT(r.error(), HasSubstr(c.why));
    EXPECT_EQ(*get(), kFirst);
  }
}

TEST_F(StateStore, SaveBacksUpTheLastValidStateExactly) {
  ASSERT_TRUE(save(kFirst));
  const std::string first_text = test::read_file(current());
  ASSERT_TRUE(save(kSecond));
  EXPECT_EQ(test::read_file(backup()), first_text);
  EXPECT_EQ(json::parse(test::read_file(current())), kSecond);
}

// Current files that cannot be restored: each must never reach the backup, and is kept aside.
struct Damage {
  const char* what;
  std::function<void(const fs::path&)> make;
  const char* reason;  // part of the read's error when there is no backup to fall back on
};

std::vector<Damage> damaged_current_files() {
  auto text = [](std::string content) {
    return [content](const fs::path& p) { write_file(p, content); };
  };
  return {
      {"truncated", text("{\n  \"items\": [\n    {\"videoId\": \"v"), "parse error"},
      {"empty", text(""), "parse error"},
      {"not JSON", text("<html>"), "parse error"},
      {"nested beyond any real state", text(std::string(100000, '[') + std::string(100000, ']')),
       "nesting deeper than"},
      {"not UTF-8", text("{\"name\": \"caf\xe9\"}"), "not valid UTF-8"},
      {"huge",
       [](const fs::path& p) {
         // A sparse file: large on paper, cheap on disk.
         write_file(p, "{");
         ASSERT_EQ(::truncate(p.c_str(), off_t{300} << 20), 0);
       },
       "File too large"},
      {"a directory", [](const fs::path& p) { fs::create_directories(p / "x"); }, "directory"},
      {"JSON of the wrong type", text("[{\"videoId\": \"v9\"}]"), "holds an array"},
      {"a newer layout", text(R"({"version": 3, "downloads": [{"videoId": "v9"}]})"),
       "newer version of Vantri (layout 3"},
      {"lists that are not lists", text(R"({"version": 2, "items": {"v9": {}}})"),
       "has \"items\" that are not a list"},
  };
}

// The kept file is the damaged one, unchanged: same kind, same size.
void expect_kept(const std::vector<fs::path>& kept, const Damage& d, std::uintmax_t size) {
  ASSERT_EQ(kept.size(), 1u) << "the unreadable file was kept aside once";
  if (std::string_view(d.what) == "a directory") {
    EXPECT_TRUE(fs::is_directory(kept[0] / "x"));
  } else {
    EXPECT_EQ(fs::file_size(kept[0]), size);
  }
}

TEST_F(StateStore, ACurrentFileThatCannotBeRestoredGivesWayToTheBackupAndIsKeptAside) {
  for (const Damage& d : damaged_current_files()) {
    SCOPED_TRACE(d.what);
    fs::remove_all(data_);
    fs::create_directories(data_);
    put(backup(), kFirst.dump(2));
    d.make(current());
    const auto size = fs::is_regular_file(current()) ? fs::file_size(current()) : 0;

    auto r = get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, kFirst);
    EXPECT_FALSE(fs::exists(current()));
    expect_kept(kept_aside("download-state.json"), d, size);

    // The saves that follow start from the restored list and never lose the backup to anything
    // but a list that was restored.
    ASSERT_TRUE(save(kSecond));
    EXPECT_EQ(json::parse(test::read_file(backup())), kFirst);
    ASSERT_TRUE(save(kFirst));
    EXPECT_EQ(json::parse(test::read_file(backup())), kSecond);
    expect_kept(kept_aside("download-state.json"), d, size);
  }
}

TEST_F(StateStore, ASaveNeverCopiesAnUnrestorableCurrentFileOverTheBackupNorDestroysIt) {
  for (const Damage& d : damaged_current_files()) {
    SCOPED_TRACE(d.what);
    fs::remove_all(data_);
    fs::create_directories(data_);
    put(backup(), kFirst.dump(2));
    d.make(current());
    const auto size = fs::is_regular_file(current()) ? fs::file_size(current()) : 0;

    // No read before: the save itself finds the file it could not restore.
    auto r = save(kSecond);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::parse(test::read_file(backup())), kFirst);
    EXPECT_EQ(json::parse(test::read_file(current())), kSecond);
    expect_kept(kept_aside("download-state.json"), d, size);
  }
}

TEST_F(StateStore, WithoutAnyRestorableFileTheReadSaysSoAndKeepsTheFilesAside) {
  for (const Damage& d : damaged_current_files()) {
    SCOPED_TRACE(d.what);
    fs::remove_all(data_);
    fs::create_directories(data_);
    d.make(current());
    const auto size = fs::is_regular_file(current()) ? fs::file_size(current()) : 0;

    auto r = get();
    ASSERT_FALSE(r) << "no {} is substituted for a state that cannot be restored";
    EXPECT_THAT(r.error(), StartsWith("download-state.json cannot be used ("));
    EXPECT_THAT(r.error(), HasSubstr(d.reason));
    EXPECT_THAT(r.error(), HasSubstr(") and there is no backup. The unreadable file was kept "
                                     "aside as download-state.json.unreadable-"));
    const auto kept = kept_aside("download-state.json");
    expect_kept(kept, d, size);
    EXPECT_THAT(r.error(), HasSubstr(kept[0].filename().string()));
    // A new list starts; the kept file is never touched again.
    ASSERT_TRUE(save(kFirst));
    ASSERT_TRUE(save(kSecond));
    EXPECT_EQ(json::parse(test::read_file(backup())), kFirst);
    expect_kept(kept_aside("download-state.json"), d, size);
  }
}

TEST_F(StateStore, ABackupThatCannotBeRestoredEitherIsKeptAsideToo) {
  struct Case {
    const char* what;
    std::optional<std::string> current, backup;
    std::optional<json> value;
    std::vector<std::string> error_parts;
    std::size_t kept_current, kept_backup;
  };
  const std::string invalid = "{\"items\": [1, 2";
  const Case cases[] = {
      {"only a backup", std::nullopt, kFirst.dump(), kFirst, {}, 0, 0},
      {"only an invalid backup",
       std::nullopt,
       invalid,
       std::nullopt,
       {"there is only a backup, download-state.json.bak, and it cannot be used ([json.exception"
        ".parse_error",
        ". The unreadable file was kept aside as download-state.json.bak.unreadable-"},
       0,
       1},
      {"both invalid",
       invalid,
       "[}",
       std::nullopt,
       {"download-state.json cannot be used ([json.exception.parse_error",
        "), nor can its backup ([json.exception.parse_error",
        ". The unreadable files were kept aside as download-state.json.unreadable-",
        " and download-state.json.bak.unreadable-"},
       1,
       1},
      {"invalid, backup of a newer layout",
       invalid,
       R"({"version": 7})",
       std::nullopt,
       {"nor can its backup (it was saved by a newer version of Vantri (layout 7; this version "
        "reads layouts up to 2))"},
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_);
    fs::create_directories(data_);
    if (c.current) put(current(), *c.current);
    if (c.backup) put(backup(), *c.backup);
    auto r = get();
    if (c.value) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r);
      for (const std::string& part : c.error_parts) EXPECT_THAT(r.error(), HasSubstr(part));
    }
    EXPECT_EQ(kept_aside("download-state.json").size(), c.kept_current);
    EXPECT_EQ(kept_aside("download-state.json.bak").size(), c.kept_backup);
    if (c.kept_backup == 1) {
      EXPECT_EQ(test::read_file(kept_aside("download-state.json.bak")[0]), *c.backup);
      // No save can now put a fresh list in the place of a backup that was never restored.
      ASSERT_TRUE(save(kFirst));
      ASSERT_TRUE(save(kSecond));
      EXPECT_EQ(test::read_file(kept_aside("download-state.json.bak")[0]), *c.backup);
    }
  }
}

TEST_F(StateStore, FilesKeptAsideInTheSameSecondGetNamesOfTheirOwn) {
  for (const char* content : {"one", "two", "three"}) {
    put(current(), content);
    ASSERT_FALSE(get());
  }
  const auto kept = kept_aside("download-state.json");
  ASSERT_EQ(kept.size(), 3u);
  std::vector<std::string> contents;
  for (const auto& file : kept) contents.push_back(test::read_file(file));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"one", "three", "two"}));
}

TEST_F(StateStore, WhenTheFileCannotBeSetAsideTheReadSaysSoAndTheSaveLeavesItAlone) {
  put(current(), "{\"items\": [1, 2");
  test::FaultEnv env;
  env.fail(test::FaultEnv::Op::rename, "/download-state.json", EACCES);
  state_.env = &env;
  auto r = get();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr(". download-state.json could not be set aside (Permission "
                                   "denied) and stays as it is"));
  auto saved = save(kFirst);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Cannot set aside the unreadable download-state.json: Permission denied");
  EXPECT_EQ(test::read_file(current()), "{\"items\": [1, 2");
  state_.env = &os::system_env();
}

TEST_F(StateStore, LeftoverTmpIsIgnoredByReadsAndReplacedBySaves) {
  ASSERT_TRUE(save(kFirst));
  put(tmp(), "{\"half\": ");
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, kFirst);
  ASSERT_TRUE(save(kSecond));
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_EQ(*get(), kSecond);
}

TEST_F(StateStore, SaveCreatesTheDataDirectoryWithItsParents) {
  test::FakeApp deep(tmp_ / "a" / "b" / "c");
  ASSERT_TRUE(test::run_task(
      runtime_, save_download_state(CommandContext{state_, deep, runtime_.executor()}, kFirst)));
  EXPECT_EQ(json::parse(test::read_file(tmp_ / "a/b/c/download-state.json")), kFirst);
}

TEST_F(StateStore, ResolverAndSystemErrorsAreReportedAndChangeNothing) {
  app_.resolver_error = "Cannot resolve the application data directory: HOME is not set";
  EXPECT_EQ(get().error(), *app_.resolver_error);
  EXPECT_EQ(save(kFirst).error(), *app_.resolver_error);
  app_.resolver_error.reset();

  // The data directory's place is taken by a file.
  put(data_, "not a directory");
  EXPECT_EQ(save(kFirst).error(), "Not a directory");
  fs::remove(data_);

  // The .tmp cannot be written: the current file stays as it was.
  ASSERT_TRUE(save(kFirst));
  fs::create_directories(tmp() / "blocker");
  EXPECT_EQ(save(kSecond).error(), "Is a directory");
  EXPECT_EQ(*get(), kFirst);
}

TEST_F(StateStore, RenameFallbackReportsBothErrorsWhenTheCurrentFileCannotBeRemoved) {
  ASSERT_TRUE(save(kFirst));
  test::FaultEnv env;
  env.fail(test::FaultEnv::Op::rename, "/download-state.json.tmp", EXDEV);
  env.fail(test::FaultEnv::Op::unlink, "/download-state.json", EBUSY);
  state_.env = &env;
  auto r = save(kSecond);
  state_.env = &os::system_env();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            os::errno_text(EXDEV) + "; fallback remove failed: " + os::errno_text(EBUSY));
  // The failed save leaves the current file, its backup and the .tmp.
  EXPECT_EQ(json::parse(test::read_file(current())), kFirst);
  EXPECT_EQ(json::parse(test::read_file(backup())), kFirst);
  EXPECT_EQ(json::parse(test::read_file(tmp())), kSecond);
}

TEST_F(StateStore, ConcurrentSavesAreSerialisedAndTheBackupHoldsThePreviousOne) {
  std::vector<std::future<CommandResult>> saves;
  for (int i = 0; i < 8; ++i) {
    saves.push_back(asio::co_spawn(
        runtime_.executor(), save_download_state(ctx(), json{{"savedAt", i}}), asio::use_future));
  }
  for (auto& s : saves) ASSERT_TRUE(s.get());
  const json last = json::parse(test::read_file(current()));
  const json previous = json::parse(test::read_file(backup()));
  EXPECT_NE(last, previous);
  EXPECT_TRUE(last["savedAt"].is_number() && previous["savedAt"].is_number());
  EXPECT_EQ(*get(), last);
}

// Holds the state file lock until `release` is ready. A plain function, not a capturing lambda:
// the coroutine must not refer to a closure that is gone once it is spawned.
Task<void> hold_lock(FilesState& state, std::promise<void>& held, std::future<void> release) {
  auto lock = co_await state.state_file_lock.lock();
  held.set_value();
  release.wait();
}

TEST_F(StateStore, SavesAreAppliedInTheOrderTheyTakeTheLock) {
  // Hold the lock, queue two saves behind it, then let them through.
  std::promise<void> release;
  std::promise<void> held;
  auto holder = asio::co_spawn(runtime_.executor(), hold_lock(state_, held, release.get_future()),
                               asio::use_future);
  held.get_future().wait();
  auto first =
      asio::co_spawn(runtime_.executor(), save_download_state(ctx(), kFirst), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second =
      asio::co_spawn(runtime_.executor(), save_download_state(ctx(), kSecond), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  holder.get();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  EXPECT_EQ(json::parse(test::read_file(current())), kSecond);
  EXPECT_EQ(json::parse(test::read_file(backup())), kFirst);
}

// A value nested `depth` levels deep: [[[...]]].
json nested(int depth) {
  json value = json::array();
  for (int i = 1; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

// A transfer list whose items nest `depth` levels deep in all.
json nested_list(int depth) {
  return {{"items", nested(depth - 1)}};
}

// What the reader would refuse is refused at save, with the reason, and the stored state stays.
TEST_F(StateStore, SaveRefusesAStateTheReaderWouldRefuse) {
  ASSERT_TRUE(save(kFirst));
  auto deepest_readable = save(nested_list(1000));
  ASSERT_TRUE(deepest_readable) << deepest_readable.error();
  EXPECT_EQ(*get(), nested_list(1000));

  ASSERT_TRUE(save(kFirst));
  auto too_deep = save(nested_list(1001));
  ASSERT_FALSE(too_deep);
  EXPECT_THAT(too_deep.error(), HasSubstr("nested deeper than 1000 levels"));
  EXPECT_EQ(*get(), kFirst);

  // Deep and wide: small as a request, but its indented form grows with depth times lines, far
  // past what a state file may hold. Refused before it is written out.
  json wide = json::array();
  for (int i = 0; i < 300; ++i) wide.push_back(nested(990));
  auto too_big = save({{"items", wide}});
  ASSERT_FALSE(too_big);
  EXPECT_THAT(too_big.error(), HasSubstr("too large"));
  EXPECT_EQ(*get(), kFirst);
  EXPECT_FALSE(fs::exists(tmp())) << "the refused state was written out";
}

// Links and special files where the store keeps its backup and its temporary file: a save
// replaces them and never writes through them or waits on them, and reads never hang on them.
TEST_F(StateStore, LinksAndSpecialFilesInTheDataDirectoryAreReplacedNotFollowed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> put;
  } cases[] = {
      {"a link to a file elsewhere",
       [&](const fs::path& p) { fs::create_symlink(tmp_ / "victim", p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    for (const char* name : {"download-state.json.tmp", "download-state.json.bak"}) {
      SCOPED_TRACE(std::string(c.what) + " at " + name);
      fs::remove_all(data_);
      write_file(tmp_ / "victim", "not the state's");
      ASSERT_TRUE(save(kFirst));
      c.put(data_ / name);
      // Answers come back (a hang would fail the suite's time limit), and are right.
      auto read = get();
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, kFirst);
      auto saved = save(kSecond);
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(*get(), kSecond);
      EXPECT_EQ(test::read_file(tmp_ / "victim"), "not the state's");
      EXPECT_EQ(json::parse(test::read_file(backup())), kFirst);
      EXPECT_FALSE(fs::is_symlink(backup()));
    }
  }
  // The current file itself replaced by a FIFO: a read answers at once with the backup and sets
  // the FIFO aside; a save then writes a new current file.
  fs::remove(current());
  ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0);
  auto read = get();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, kFirst);
  ASSERT_EQ(kept_aside("download-state.json").size(), 1u);
  EXPECT_TRUE(fs::is_fifo(kept_aside("download-state.json")[0]));
  ASSERT_TRUE(save(kSecond));
  EXPECT_EQ(*get(), kSecond);
}

}  // namespace
}  // namespace vantri
