// File validation: validate_file_for_upload before an upload resumes, verify_download_file
// against the length that the stream link declares.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/file_validation.h"
#include "core/files/local_files.h"
#include "core/host/runtime.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"
#include "tests/core/support/unprivileged.h"

namespace vantri {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

using test::write_file;

// Sets the modification time to `sec` seconds and `nsec` nanoseconds after the epoch.
void set_mtime(const fs::path& file, time_t sec, long nsec) {
  // The first entry is the access time, the second the modification time, and both get the same
  // value. A failed ASSERT here returns from this helper only, so the calling test records the
  // failure but runs on.
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The identity validate_file_for_upload reports for `file`: its device and inode.
std::string identity_of(const fs::path& file) {
  struct stat st {};
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. Since
  // stat follows links, the identity is that of a link's target.
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Runs both commands to completion on a real runtime, against files in a temporary folder. Each
// call gets a new context, but all of them in one test share the same state_ and app_.
class FileValidation : public ::testing::Test {
 protected:
  FilesContext ctx() { return CommandContext{state_, app_, runtime_.executor()}; }
  // Unwraps the result for the tests: a bad file is expected to come back as a value with "valid"
  // false, not as an error. If the command does fail, the null returned here avoids reading a
  // result that holds no value.
  json validate(const std::string& p, std::optional<std::uint64_t> expected) {
    auto r = test::run_task(runtime_, validate_file_for_upload(ctx(), p, expected));
    EXPECT_TRUE(r) << "validate_file_for_upload never fails";
    return r ? *r : json();
  }
  // Passes the result on unopened, unlike validate, because here an error is a legitimate outcome
  // that a test may expect.
  CommandResult verify(const std::string& p, std::optional<std::string> url) {
    return test::run_task(runtime_, verify_download_file(ctx(), p, std::move(url)));
  }
  std::string path(std::string_view name) const { return (tmp_ / name).string(); }

  // Declared first and so destroyed last: the folder outlives the runtime and whatever still runs
  // on it.
  test::TempDir tmp_;
  Runtime runtime_{2};
  FilesState state_;
  test::FakeApp app_;
};

// ---- validate_file_for_upload ----

TEST_F(FileValidation, UploadSourceChecksInOrder) {
  write_file(tmp_ / "empty.mov", "");
  write_file(tmp_ / "k.mov", std::string(1000, 'k'));
  // The nanoseconds are there to be cut off: 1700000000 s and 123456789 ns must be reported as
  // 1700000000123 ms.
  set_mtime(tmp_ / "k.mov", 1700000000, 123456789);
  set_mtime(tmp_ / "empty.mov", 1700000001, 0);
  fs::create_directories(tmp_ / "folder");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  const json kMtime = 1700000000123LL;
  const json kIdentity = identity_of(tmp_ / "k.mov");
  // An empty `expected` means that no earlier size is known, so the size comparison is skipped.
  // Results are compared as whole objects: a valid file must therefore have no "reason" key at
  // all.
  struct Case {
    std::string path;
    std::optional<std::uint64_t> expected;
    json result;
  };
  const Case cases[] = {
      {path("missing.mov"),
       5,
       {{"valid", false},
        {"currentSize", 0},
        {"currentMtime", nullptr},
        {"fileIdentity", nullptr},
        {"reason", "File not found: " + path("missing.mov")}}},
      // Empty comes before the size comparison.
      {path("empty.mov"),
       100,
       {{"valid", false},
        {"currentSize", 0},
        {"currentMtime", 1700000001000LL},
        {"fileIdentity", identity_of(tmp_ / "empty.mov")},
        {"reason", "File is empty"}}},
      {path("k.mov"),
       999,
       {{"valid", false},
        {"currentSize", 1000},
        {"currentMtime", kMtime},
        {"fileIdentity", kIdentity},
        {"reason",
         "File size changed: was 999 bytes, now 1000 bytes. File may have been modified while "
         "paused."}}},
      {path("k.mov"),
       std::nullopt,
       {{"valid", true},
        {"currentSize", 1000},
        {"currentMtime", kMtime},
        {"fileIdentity", kIdentity}}},
      {path("k.mov"),
       1000,
       {{"valid", true},
        {"currentSize", 1000},
        {"currentMtime", kMtime},
        {"fileIdentity", kIdentity}}},
      // A FIFO reports no size, so it is never opened (an open would wait for a writer).
      {path("fifo"),
       std::nullopt,
       {{"valid", false},
        {"currentSize", 0},
        {"currentMtime", json()},
        {"fileIdentity", identity_of(tmp_ / "fifo")},
        {"reason", "File is empty"}}},
  };
  for (const Case& c : cases) {
    json r = validate(c.path, c.expected);
    if (c.path == path("fifo")) r["currentMtime"] = nullptr;  // whenever it was made
    EXPECT_EQ(r, c.result) << c.path;
  }

  // A folder has a size of its own but no bytes to read.
  const json folder = validate(path("folder"), std::nullopt);
  // Only these two fields are compared, since a folder's own size depends on the file system. That
  // size is not zero here, or the reason would be "File is empty" as it is for the FIFO.
  EXPECT_EQ(folder["valid"], false);
  EXPECT_EQ(folder["reason"], "File is not readable: Is a directory");
}

// The size and the modification time can both stay the same when a file is replaced by another;
// the identity tells the two apart, and stays with a file that is rewritten in place.
TEST_F(FileValidation, IdentityFollowsTheFileNotThePath) {
  write_file(tmp_ / "clip.mov", std::string(1000, 'a'));
  set_mtime(tmp_ / "clip.mov", 1700000000, 0);
  const json first = validate(path("clip.mov"), 1000);

  write_file(tmp_ / "clip.mov", std::string(1000, 'b'));  // rewritten in place
  // Writing the file moved its modification time, so it is put back. Otherwise the comparison of
  // the whole results below would fail on "currentMtime" and say nothing about the identity.
  set_mtime(tmp_ / "clip.mov", 1700000000, 0);
  const json rewritten = validate(path("clip.mov"), 1000);
  EXPECT_EQ(rewritten, first);

  // Both files exist at the same moment, so their inode numbers must differ. Deleting clip.mov and
  // creating it again would not do, as a file system may hand out the freed number once more.
  write_file(tmp_ / "other.mov", std::string(1000, 'c'));  // a same-size copy moved over it
  set_mtime(tmp_ / "other.mov", 1700000000, 0);
  fs::rename(tmp_ / "other.mov", tmp_ / "clip.mov");
  const json replaced = validate(path("clip.mov"), 1000);
  // The replaced file still counts as valid: the command is given only a path and a size, so
  // noticing the swap is left to a caller that compares "fileIdentity" with the value it had
  // before.
  EXPECT_EQ(replaced["valid"], true);
  EXPECT_EQ(replaced["currentMtime"], first["currentMtime"]);
  EXPECT_NE(replaced["fileIdentity"], first["fileIdentity"]);
  EXPECT_EQ(replaced["fileIdentity"], identity_of(tmp_ / "clip.mov"));
}

TEST_F(FileValidation, MtimeIsWholeMillisecondsAndNullBeforeTheEpoch) {
  write_file(tmp_ / "a.mov", "a");
  // That is 1999.999999 ms, and 1999 is expected: the fraction is dropped, where rounding would
  // give 2000.
  set_mtime(tmp_ / "a.mov", 1, 999999999);
  EXPECT_EQ(validate(path("a.mov"), std::nullopt)["currentMtime"], 1999);
  set_mtime(tmp_ / "a.mov", -5, 0);
  const json before_epoch = validate(path("a.mov"), std::nullopt);
  EXPECT_EQ(before_epoch["currentMtime"], nullptr);
  // A time that cannot be reported does not count against the file.
  EXPECT_EQ(before_epoch["valid"], true);
}

TEST_F(FileValidation, UnreadableSourceCannotBeOpened) {
  write_file(tmp_ / "secret.mov", "data");
  // Mode 0701 lets another user pass through the folder to a path already known, without being
  // able to list it. The checks below need that once they run without privileges.
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::others_exec);
  // Write permission alone: nobody but root can open the file for reading, while its metadata
  // stays available because stat needs no permission on the file itself.
  fs::permissions(tmp_ / "secret.mov", fs::perms::owner_write);
  const std::string file = path("secret.mov");
  // Root reads anything: the command's synchronous body runs as an unprivileged user then.
  const json r = json::parse(test::without_privileges(
      [&] { return files::check_upload_source(os::system_env(), file, 4).dump(); }));
  // The size is known although the open fails. It equals the expected 4, so the check gets past
  // the size comparison and reaches the attempt to open the file.
  EXPECT_EQ(r["currentSize"], 4);
  const std::string reason = r["reason"];
  EXPECT_EQ(reason, "Cannot open file for reading: Permission denied");
}

// Only a path with nothing at it is "not found". A file behind a folder the user may not enter
// is there, but cannot be examined: both commands say so instead of sending the page off to start
// the transfer over.
TEST_F(FileValidation, AFileThatCannotBeExaminedIsNotReportedAsMissing) {
  write_file(tmp_ / "locked/clip.mov", "data");
  write_file(tmp_ / "plain.mov", "data");
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::others_exec);
  // Comes after the file inside was written. Without search permission on the folder, even a stat
  // of locked/clip.mov is refused.
  fs::permissions(tmp_ / "locked", fs::perms::none);
  struct Case {
    std::string path;
    std::string upload_reason;
    std::string verify;  // the size, "missing", or the failure text
  };
  // The second path goes through a regular file as if it were a folder. Nothing can exist there,
  // so it counts as missing just like a plain absent name; only the refused lookup is reported as
  // a failure.
  const Case cases[] = {
      {path("missing.mov"), "File not found: " + path("missing.mov"), "missing"},
      {path("plain.mov/below"), "File not found: " + path("plain.mov/below"), "missing"},
      {path("locked/clip.mov"), "Cannot read file metadata: Permission denied",
       "Cannot read file metadata: Permission denied"},
  };
  for (const Case& c : cases) {
    // Root enters any folder: the checks run as an unprivileged user then.
    const json got = json::parse(test::without_privileges([&] {
      // Three outcomes are folded into one JSON value: an error gives its text, an empty optional
      // gives "missing", and otherwise the inner number is the size.
      auto size = files::downloaded_size(os::system_env(), c.path);
      const json verified = !size ? json(size.error()) : !*size ? json("missing") : json(**size);
      return json{{"upload", files::check_upload_source(os::system_env(), c.path, std::nullopt)},
                  {"verify", verified}}
          .dump();
    }));
    EXPECT_EQ(got["upload"]["valid"], false) << c.path;
    EXPECT_EQ(got["upload"]["reason"], c.upload_reason) << c.path;
    EXPECT_EQ(got["upload"]["currentSize"], 0) << c.path;
    EXPECT_EQ(got["verify"], c.verify) << c.path;
  }
  // Gives the search permission back, since without it a user other than root could not delete
  // what the folder holds when the temporary folder is cleaned up.
  fs::permissions(tmp_ / "locked", fs::perms::owner_all);
}

// ---- verify_download_file ----

TEST_F(FileValidation, VerifyComparesWithTheDeclaredLengthWhateverTheStatus) {
  write_file(tmp_ / "short.mov", std::string(1500, 's'));
  write_file(tmp_ / "exact.mov", std::string(2000, 'e'));
  write_file(tmp_ / "long.mov", std::string(2500, 'l'));
  // "/none" sets no length, "/odd" one that is not a number, and "/gone" a usable length on a 404.
  // Other targets declare 2000 bytes with a 200.
  test::TestServer server([](const test::RecordedRequest& r) {
    if (r.target == "/none") return test::Reply::with(200);
    if (r.target == "/odd") return test::Reply::with(200, "", {{"Content-Length", "12abc"}});
    const int status = r.target == "/gone" ? 404 : 200;
    return test::Reply::with(status, "", {{"Content-Length", "2000"}});
  });
  // An "expectedSize" of 0 stands for a length that could not be learned. Nothing is left to
  // compare then, so the 1500 bytes of short.mov are "complete" for "/none" and "/odd" but
  // "incomplete" against the 2000 of "/gone".
  struct Case {
    const char* file;
    const char* link;
    json result;
  };
  const Case cases[] = {
      {"short.mov",
       "/v",
       {{"status", "incomplete"},
        {"actualSize", 1500},
        {"expectedSize", 2000},
        {"message", "Incomplete: 1500 of 2000 bytes"}}},
      {"long.mov",
       "/v",
       {{"status", "oversized"},
        {"actualSize", 2500},
        {"expectedSize", 2000},
        {"message", "Oversized: 2500 vs 2000 bytes"}}},
      {"exact.mov",
       "/v",
       {{"status", "complete"},
        {"actualSize", 2000},
        {"expectedSize", 2000},
        {"message", "File verified complete"}}},
      {"short.mov",
       "/gone",
       {{"status", "incomplete"},
        {"actualSize", 1500},
        {"expectedSize", 2000},
        {"message", "Incomplete: 1500 of 2000 bytes"}}},
      {"short.mov",
       "/none",
       {{"status", "complete"},
        {"actualSize", 1500},
        {"expectedSize", 0},
        {"message", "File verified complete"}}},
      {"short.mov",
       "/odd",
       {{"status", "complete"},
        {"actualSize", 1500},
        {"expectedSize", 0},
        {"message", "File verified complete"}}},
  };
  for (const Case& c : cases) {
    auto r = verify(path(c.file), server.url(c.link));
    ASSERT_TRUE(r) << c.file << " " << c.link << ": " << r.error();
    EXPECT_EQ(*r, c.result) << c.file << " " << c.link;
  }
  const auto requests = server.requests();
  // An exact count: a retry, or a second request after a 404 or an unusable length, would fail
  // here.
  ASSERT_EQ(requests.size(), std::size(cases)) << "one request per verification";
  for (const auto& req : requests) EXPECT_EQ(req.method, "HEAD");
}

TEST_F(FileValidation, VerifyWithoutARequest) {
  write_file(tmp_ / "empty.mov", "");
  write_file(tmp_ / "some.mov", "12345");
  // Declares 9 bytes, which matches none of the files, so an answer that had used the server would
  // also show up as an "expectedSize" of 9.
  test::TestServer server([](const test::RecordedRequest&) {
    return test::Reply::with(200, "", {{"Content-Length", "9"}});
  });
  struct Case {
    std::string path;
    std::optional<std::string> url;
    json result;
  };
  // A missing or empty file is settled from the disk alone, even with a link at hand. A file with
  // bytes and no link is complete at whatever size it has.
  const Case cases[] = {
      {path("missing.mov"),
       server.url("/v"),
       {{"status", "missing"},
        {"actualSize", 0},
        {"expectedSize", 0},
        {"message", "File does not exist on disk"}}},
      {path("empty.mov"),
       server.url("/v"),
       {{"status", "empty"}, {"actualSize", 0}, {"expectedSize", 0}, {"message", "File is empty"}}},
      {path("some.mov"),
       std::nullopt,
       {{"status", "complete"},
        {"actualSize", 5},
        {"expectedSize", 0},
        {"message", "File verified complete"}}},
  };
  for (const Case& c : cases) {
    auto r = verify(c.path, c.url);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(*r, c.result) << c.path;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(FileValidation, VerifyFailsWhenTheCheckCannotTakePlace) {
  // The file must exist and hold something, because a missing or empty one is answered before the
  // link is looked at and no error would arise.
  write_file(tmp_ / "some.mov", "12345");
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/v";
  for (const std::string& url : {unreachable, std::string("file:///etc/hostname"),
                                 std::string("ftp://127.0.0.1/v"), std::string("not a url")}) {
    auto r = verify(path("some.mov"), url);
    // The command itself must fail here. A link that was never reached differs from one that
    // answered without a length, which yields "complete".
    ASSERT_FALSE(r) << url;
    EXPECT_FALSE(r.error().empty()) << url;
  }
}

}  // namespace
}  // namespace vantri
