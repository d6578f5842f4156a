// The transfer state store: reads with their fall-back to the backup, saves with backup, .tmp and
// rename, and the promise that a damaged current file never takes the backup down with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(StateStore, AnyJsonValueRoundTrips) {
  for (const json& value :
       {json(nullptr), json(42), json("text"), json::array({1, "two"}), kFirst}) {
    ASSERT_TRUE(save(value)) << value;
    auto r = get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, value);
  }
  ASSERT_TRUE(save(nullptr));
  EXPECT_EQ(test::read_file(current()), "null");
}

TEST_F(StateStore, SaveBacksUpTheLastValidStateExactly) {
  ASSERT_TRUE(save(kFirst));
  const std::string first_text = test::read_file(current());
  ASSERT_TRUE(save(kSecond));
  EXPECT_EQ(test::read_file(backup()), first_text);
  EXPECT_EQ(json::parse(test::read_file(current())), kSecond);
}

// Content for the current file that must never reach the backup, and what a read makes of it.
struct Damage {
  const char* what;
  std::function<void(const fs::path&)> make;
  // With a valid backup present: the value read (the backup's) or the error that ends the read.
  bool falls_back;
  const char* read_error;  // substring, when the read fails
};

std::vector<Damage> damaged_current_files() {
  auto text = [](std::string content) {
    return [content](const fs::path& p) { write_file(p, content); };
  };
  return {
      {"truncated", text("{\n  \"items\": [\n    {\"videoId\": \"v"), true, nullptr},
      {"empty", text(""), true, nullptr},
      {"not JSON", text("<html>"), true, nullptr},
      {"nested beyond any real state", text(std::string(100000, '[') + std::string(100000, ']')),
       true, nullptr},
      {"not UTF-8", text("{\"name\": \"caf\xe9\"}"), false, "not valid UTF-8"},
      {"huge",
       [](const fs::path& p) {
         // A sparse file: large on paper, cheap on disk.
         write_file(p, "{");
         ASSERT_EQ(::truncate(p.c_str(), off_t{300} << 20), 0);
       },
       false, "File too large"},
      {"a directory", [](const fs::path& p) { fs::create_directories(p / "x"); }, false,
       "Is a directory"},
  };
}

TEST_F(StateStore, DamagedCurrentFileOnRead) {
  for (const Damage& d : damaged_current_files()) {
    SCOPED_TRACE(d.what);
    fs::remove_all(data_);
    fs::create_directories(data_);
    put(backup(), kFirst.dump(2));
    d.make(current());
    const auto before = fs::last_write_time(current());

    auto r = get();
    if (d.falls_back) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, kFirst);
    } else {
      ASSERT_FALSE(r) << "the backup is for damaged content, not for a file that cannot be read";
      EXPECT_THAT(r.error(), HasSubstr(d.read_error));
    }
    EXPECT_EQ(fs::last_write_time(current()), before) << "reading never writes";
  }
}

TEST_F(StateStore, DamagedCurrentFileNeverReplacesTheBackup) {
  for (const Damage& d : damaged_current_files()) {
    if (std::string_view(d.what) == "a directory") continue;  // covered with the rename fall-back
    SCOPED_TRACE(d.what);
    fs::remove_all(data_);
    fs::create_directories(data_);
    put(backup(), kFirst.dump(2));
    d.make(current());

    auto r = save(kSecond);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::parse(test::read_file(backup())), kFirst);
    EXPECT_EQ(json::parse(test::read_file(current())), kSecond);
  }
}

TEST_F(StateStore, ReadsWithoutAUsableCurrentFile) {
  struct Case {
    const char* what;
    std::optional<std::string> current, backup;
    std::optional<json> value;
    std::vector<std::string> error_parts;
  };
  const std::string invalid = "{\"items\": [1, 2";
  const Case cases[] = {
      {"only a backup", std::nullopt, kFirst.dump(), kFirst, {}},
      {"only an invalid backup", std::nullopt, invalid, std::nullopt, {"parse error"}},
      {"invalid and no backup", invalid, std::nullopt, std::nullopt, {"parse error"}},
      {"both invalid",
       invalid,
       "[}",
       std::nullopt,
       {"Primary state invalid: ", "; backup invalid: "}},
      {"invalid, backup not UTF-8", invalid, "\"\xff\"", std::nullopt, {"not valid UTF-8"}},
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
      continue;
    }
    ASSERT_FALSE(r) << "no {} is substituted for a state that cannot be read";
    for (const std::string& part : c.error_parts) EXPECT_THAT(r.error(), HasSubstr(part));
  }
  // The composed message starts with its own words, not the parser's.
  fs::remove_all(data_);
  put(current(), invalid);
  put(backup(), "[}");
  EXPECT_THAT(get().error(), StartsWith("Primary state invalid: [json.exception.parse_error"));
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
  put(backup(), kFirst.dump());
  fs::create_directories(current() / "child");
  auto r = save(kSecond);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory; fallback remove failed: Is a directory");
  // The failed save leaves the backup and its .tmp, nothing else changes.
  EXPECT_EQ(json::parse(test::read_file(backup())), kFirst);
  EXPECT_EQ(json::parse(test::read_file(tmp())), kSecond);
  EXPECT_TRUE(fs::is_directory(current()));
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

// What the reader would refuse is refused at save, with the reason, and the stored state stays.
TEST_F(StateStore, SaveRefusesAStateTheReaderWouldRefuse) {
  ASSERT_TRUE(save(kFirst));
  auto deepest_readable = save(nested(1000));
  ASSERT_TRUE(deepest_readable) << deepest_readable.error();
  EXPECT_EQ(*get(), nested(1000));

  ASSERT_TRUE(save(kFirst));
  auto too_deep = save(nested(1001));
  ASSERT_FALSE(too_deep);
  EXPECT_THAT(too_deep.error(), HasSubstr("nested deeper than 1000 levels"));
  EXPECT_EQ(*get(), kFirst);

  // Deep and wide: small as a request, but its indented form grows with depth times lines, far
  // past what a state file may hold. Refused before it is written out.
  json wide = json::array();
  for (int i = 0; i < 300; ++i) wide.push_back(nested(990));
  auto too_big = save(wide);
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
  // The current file itself replaced by a FIFO: a read fails at once, a save replaces it.
  fs::remove(current());
  ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0);
  auto read = get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Not a regular file");
  ASSERT_TRUE(save(kFirst));
  EXPECT_EQ(*get(), kFirst);
}

}  // namespace
}  // namespace vantri
