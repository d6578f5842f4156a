// File queries and actions: get_file_info, read_dir_recursive (and the walker under it),
// open_path with its reveal adapter, delete_download_file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files/dir_walk.h"
#include "core/files/file_queries.h"
#include "core/files/local_files.h"
#include "core/files/parallel_walk.h"
#include "core/files/reveal.h"
#include "core/host/os/download_owner.h"
#include "core/host/runtime.h"
#include "core/host/unique_fd.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/unprivileged.h"

namespace vantri {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

using test::without_privileges;
using test::write_file;

// Wraps each command so that a test can call it like a plain function: run_task runs it on
// runtime_ and hands back its result. Paths are built below a temporary folder that each test has
// to itself.
class FileQueries : public ::testing::Test {
 protected:
  FileQueries() {
    // Reachable by the unprivileged user of without_privileges().
    fs::permissions(tmp_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
  FilesContext ctx() { return CommandContext{state_, app_, runtime_.executor()}; }
  CommandResult info(const std::string& p) {
    return test::run_task(runtime_, get_file_info(ctx(), p));
  }
  // The listing command reports problems as missing entries rather than as an error, so success is
  // checked here once for the callers. Should it fail, they get a null value instead of a
  // dereferenced error.
  json list(const std::string& p) {
    auto r = test::run_task(runtime_, read_dir_recursive(ctx(), p));
    EXPECT_TRUE(r) << "read_dir_recursive never fails";
    return r ? *r : json();
  }
  CommandResult remove(const std::string& p) {
    return test::run_task(runtime_, delete_download_file(ctx(), p));
  }
  std::string path(std::string_view name) const { return (tmp_ / name).string(); }

  test::TempDir tmp_;
  Runtime runtime_{2};
  FilesState state_;
  test::FakeApp app_;
};

// ---- get_file_info ----

TEST_F(FileQueries, FileInfoNamesAndSizes) {
  write_file(tmp_ / "dir/clip.mov", std::string(1234, 'x'));
  fs::create_symlink(tmp_ / "dir/clip.mov", tmp_ / "link.mov");
  write_file(tmp_ / "bad\xff.mov", "abc");
  struct Case {
    // A case without a size is a folder: its size depends on the file system, so the test checks
    // its type but not its value.
    std::string path;
    std::string name;
    std::optional<std::uint64_t> size;  // when known in advance
  };
  // A trailing "/" or "/." still gives the folder's own name, while "..", the root and a name that
  // is not UTF-8 give "unknown". The query succeeds for each of them; a missing name is no error.
  const Case cases[] = {
      {path("dir/clip.mov"), "clip.mov", 1234},
      {path("link.mov"), "link.mov", 1234},  // the link is followed for the size
      {path("dir/"), "dir", std::nullopt},
      {path("dir/."), "dir", std::nullopt},
      {path("dir/.."), "unknown", std::nullopt},
      {"/", "unknown", std::nullopt},
      {path("bad\xff.mov"), "unknown", 3},  // the name is not UTF-8
  };
  for (const Case& c : cases) {
    auto r = info(c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ((*r)["name"], c.name) << c.path;
    ASSERT_TRUE((*r)["size"].is_number_unsigned()) << c.path;
    // Only the folders of the table are folders; the link is followed to its file.
    EXPECT_EQ((*r)["isDirectory"], !c.size.has_value()) << c.path;
    if (c.size) {
      EXPECT_EQ((*r)["size"], *c.size) << c.path;
    }
  }
}

TEST_F(FileQueries, FileInfoNamesTheVideoADownloadedFileHolds) {
  write_file(tmp_ / "marked.mov", "abc");
  write_file(tmp_ / "plain.mov", "abc");
  {
    // The owner is set through an open descriptor, for which read access is enough. The block
    // closes it again before the file is queried.
    UniqueFd fd(::open(path("marked.mov").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(os::mark_download_owner(fd.get(), "vid_00042"));
  }
  auto marked = info(path("marked.mov"));
  auto plain = info(path("plain.mov"));
  ASSERT_TRUE(marked && plain);
  EXPECT_EQ((*marked)["videoId"], "vid_00042");
  // For an unmarked file the key is absent, not null or empty.
  EXPECT_FALSE(plain->contains("videoId"));
}

TEST_F(FileQueries, FileInfoFailures) {
  write_file(tmp_ / "file", "x");
  // Each link names the other, so resolving either goes round until the system gives up.
  fs::create_symlink("loop-b", tmp_ / "loop-a");
  fs::create_symlink("loop-a", tmp_ / "loop-b");
  // The last case holds a zero byte after the name of a file that exists. Were the path cut there,
  // as a C call would do, the query would succeed for the wrong path; it has to be refused as
  // invalid instead.
  const std::pair<std::string, std::string> cases[] = {
      {path("missing.mov"), "Cannot read file: No such file or directory"},
      {"", "Cannot read file: No such file or directory"},
      {path("file/below-a-file"), "Cannot read file: Not a directory"},
      {path("loop-a"), "Cannot read file: Too many levels of symbolic links"},
      {path("file") + std::string(1, '\0') + "x", "Cannot read file: Invalid argument"},
  };
  for (const auto& [p, message] : cases) {
    auto r = info(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), message);
  }
}

// ---- read_dir_recursive ----

json entry(const std::string& root, std::string relative, std::uint64_t size) {
  // The expected entry, split at the last slash: "sub/b.mov" gives parentPath "sub" and name
  // "b.mov", while "a.mov" has no slash and gives an empty parentPath. `root` must come without a
  // trailing slash, since one is added.
  const auto slash = relative.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  return {{"name", name},
          {"parentPath", parent},
          {"path", root + "/" + relative},
          {"relativePath", relative},
          {"size", size}};
}

TEST_F(FileQueries, ListsTheFilesOfATreeWithTheirPlaceInIt) {
  write_file(tmp_ / "up/a.mov", "12345");
  write_file(tmp_ / "up/sub/b.mov", "1234567");
  auto r = list(path("up"));
  // The count is checked before the entries go into a set, which would hide a file listed twice.
  // The set is needed because a folder's entries come in no fixed order.
  ASSERT_EQ(r.size(), 2u) << r;
  std::set<json> got(r.begin(), r.end());
  EXPECT_EQ(got,
            (std::set<json>{entry(path("up"), "a.mov", 5), entry(path("up"), "sub/b.mov", 7)}));
  // A root given with a trailing separator gives the same paths, without a doubled separator.
  auto slashed = list(path("up") + "/");
  std::set<json> again(slashed.begin(), slashed.end());
  EXPECT_EQ(again, got);
}

TEST_F(FileQueries, AListingInPagesGivesTheWholeListingOnceAndThenLetsItGo) {
  // Two full pages and a remainder of 7, so both a page that is followed by another and a short
  // last one occur. The files are spread over nine folders, which lets pages break inside a
  // folder.
  const std::size_t files = kListingPage * 2 + 7;
  for (std::size_t i = 0; i < files; ++i) {
    write_file(tmp_ / "card" / ("d" + std::to_string(i % 9)) / ("f" + std::to_string(i)), "x");
  }
  const std::string root = path("card");
  // Without an id and an offset the call starts a new listing; with both it continues one. An
  // empty `at` stands for `root`.
  auto page = [&](std::optional<std::string> id, std::optional<std::uint64_t> offset,
                  std::string at = "") {
    return test::run_task(runtime_, read_dir_page(ctx(), at.empty() ? root : at, id, offset));
  };
  auto first = page(std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["total"], files);
  const auto id = (*first)["listingId"].get<std::string>();
  // A listing answers only for its own folder.
  auto other = page(id, kListingPage, path("elsewhere"));
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error(), HasSubstr("no longer held"));
  json all = (*first)["entries"];
  std::vector<std::size_t> sizes{all.size()};
  // nextOffset is where the next page starts, and null after the last one. The pages are joined in
  // the order they come, ready to be compared with the unpaged listing.
  for (json next = (*first)["nextOffset"]; !next.is_null();) {
    auto more = page(id, next.get<std::uint64_t>());
    ASSERT_TRUE(more) << more.error();
    sizes.push_back((*more)["entries"].size());
    for (const auto& e : (*more)["entries"]) all.push_back(e);
    next = (*more)["nextOffset"];
  }
  EXPECT_THAT(sizes, ElementsAre(kListingPage, kListingPage, 7u));
  EXPECT_EQ(all, list(root)) << "the pages are the listing, in its order";

  // Once its last page is out, the listing is not held.
  auto gone = page(id, 0);
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error(), HasSubstr("no longer held"));
  EXPECT_FALSE(page("not a number", 0)) << "an id that was never given";
}

TEST_F(FileQueries, EmptyMissingAndSingleFileRoots) {
  fs::create_directories(tmp_ / "empty");
  write_file(tmp_ / "one.mov", "abc");
  fs::create_symlink("loop-b", tmp_ / "loop-a");
  fs::create_symlink("loop-a", tmp_ / "loop-b");
  EXPECT_EQ(list(path("empty")), json::array());
  EXPECT_EQ(list(path("missing")), json::array());
  EXPECT_EQ(list(path("loop-a")), json::array());
  EXPECT_EQ(list(""), json::array());
  // one.mov exists, so a path cut at its zero byte would list it; the empty result shows the whole
  // path was used.
  EXPECT_EQ(list(path("one.mov") + std::string(1, '\0')), json::array());
  // A root that is a file lists itself: there is nothing below the root to be relative to, so
  // relativePath and parentPath are empty.
  EXPECT_EQ(list(path("one.mov")), json::array({{{"name", "one.mov"},
                                                 {"parentPath", ""},
                                                 {"path", path("one.mov")},
                                                 {"relativePath", ""},
                                                 {"size", 3}}}));
}

TEST_F(FileQueries, OnlyRegularFilesAndNoLinkBelowTheRootIsFollowed) {
  const fs::path root = tmp_ / "root";
  write_file(root / "real.mov", "1");
  write_file(tmp_ / "outside/hidden.mov", "22");
  fs::create_symlink(root / "real.mov", root / "file-link.mov");
  fs::create_symlink(tmp_ / "outside", root / "dir-link");
  fs::create_symlink("nowhere", root / "dangling");
  // Followed, this link would lead back into the root without end.
  fs::create_symlink(".", root / "self-loop");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  const std::string socket_path = (root / "sock").string();
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a small fixed array, and a long temporary folder name could overrun it. The copy
  // below adds no terminator; the zeroed addr supplies it because the path is strictly shorter.
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), addr.sun_path);
  // bind creates the socket's entry in the folder, and closing the descriptor does not remove it,
  // so the walk does meet a socket.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
  fs::create_directories(root / "empty-dir");

  // Even file-link is left out, though its target is a regular file of the same tree: listed,
  // real.mov would appear twice.
  EXPECT_EQ(list(root.string()), json::array({entry(root.string(), "real.mov", 1)}));

  // A root that is itself a link to a folder is followed; paths keep the name it was given by.
  fs::create_symlink(root, tmp_ / "root-link");
  EXPECT_EQ(list(path("root-link")), json::array({entry(path("root-link"), "real.mov", 1)}));
}

TEST_F(FileQueries, NamesThatAreNotUtf8GetReplacementCharacters) {
  const fs::path root = tmp_ / "r";
  write_file(root / "d\xff" / "clip\xe9.mov", "xy");
  write_file(root / "ok\xc3\xa9.mov", "z");
  auto r = list(root.string());
  std::set<json> got(r.begin(), r.end());
  // "\xef\xbf\xbd" is U+FFFD in UTF-8, put in place of each stray byte in folder and file names
  // alike. The valid "\xc3\xa9" is kept as it is.
  EXPECT_EQ(got, (std::set<json>{entry(root.string(), "d\xef\xbf\xbd/clip\xef\xbf\xbd.mov", 2),
                                 entry(root.string(), "ok\xc3\xa9.mov", 1)}));
  // dump() throws on a string that is not valid UTF-8, which makes it a check of every field at
  // once.
  EXPECT_NO_THROW((void)json(r).dump()) << "everything in the result is valid UTF-8";
}

TEST_F(FileQueries, UnreadableFoldersAreSkipped) {
  const fs::path root = tmp_ / "perm";
  write_file(root / "open/a.mov", "a");
  write_file(root / "closed/b.mov", "b");
  write_file(root / "z.mov", "z");
  // The others' bits count for the unprivileged user: read to list a folder and execute to enter
  // it. "closed" gives them neither.
  fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root / "open",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root / "closed", fs::perms::owner_all);
  // The names come out as one text with ";" after each, which the loop below splits again:
  // "open/a.mov;z.mov;" gives two names.
  const std::string listed = without_privileges([&] {
    std::string names;
    for (const auto& e : files::list_regular_files(root.string()))
      names += e["relativePath"].get<std::string>() + ";";
    return names;
  });
  std::set<std::string> names;
  for (std::size_t b = 0, e; (e = listed.find(';', b)) != std::string::npos; b = e + 1) {
    names.insert(listed.substr(b, e - b));
  }
  // The files beside the closed folder are still listed: it costs the listing its own contents and
  // nothing more.
  EXPECT_EQ(names, (std::set<std::string>{"open/a.mov", "z.mov"}));
}

// A tree deeper than the bound on open folders, with files and folders at every level.
std::set<std::string> make_deep_tree(const fs::path& root, int depth) {
  // Writes six files a level, f0 to f2 and one in each of side0 to side2, then goes one folder
  // down: level0, level0/level1 and so on. A depth of 25 gives 150 files. Returns their paths
  // relative to `root`.
  std::set<std::string> files;
  std::string rel;
  for (int level = 0; level < depth; ++level) {
    for (int i = 0; i < 3; ++i) {
      const std::string file = (rel.empty() ? "" : rel + "/") + "f" + std::to_string(i);
      write_file(root / file, std::string(static_cast<std::size_t>(level), 'x'));
      files.insert(file);
      const std::string side = (rel.empty() ? "" : rel + "/") + "side" + std::to_string(i) + "/s";
      write_file(root / side, "");
      files.insert(side);
    }
    rel += (rel.empty() ? "" : "/") + std::string("level") + std::to_string(level);
  }
  return files;
}

// The files' relative paths in the order the walk reports them, holding at most `max_open` folders
// open. Files directly in the root have an empty dir and get no leading slash.
std::vector<std::string> walk_order(const fs::path& root, std::size_t max_open) {
  std::vector<std::string> order;
  files::walk_regular_files(
      UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      [&](const files::WalkedFile& f) {
        order.push_back((f.dir.empty() ? "" : std::string(f.dir) + "/") + std::string(f.name));
      },
      max_open);
  return order;
}

TEST_F(FileQueries, DeepTreesAreWalkedDepthFirstWhateverTheBoundOnOpenFolders) {
  const fs::path root = tmp_ / "deep";
  const auto expected = make_deep_tree(root, 25);

  auto r = list(root.string());
  std::set<std::string> listed;
  for (const auto& e : r) listed.insert(e["relativePath"].get<std::string>());
  EXPECT_EQ(listed, expected);

  // Reading folders ahead to respect a small bound must not change the walk's order.
  const auto unbounded = walk_order(root, 1000);
  // With 3, far less than the depth of 25, the walk has to work within its bound for most of the
  // way down.
  EXPECT_EQ(walk_order(root, 3), unbounded);
  EXPECT_EQ(walk_order(root, files::kDefaultMaxOpenDirs), unbounded);

  // Depth first: the files below any folder form one unbroken run of the result.
  std::map<std::string, std::pair<std::size_t, std::size_t>> span;  // folder -> first, last index
  std::map<std::string, std::size_t> count;
  for (std::size_t i = 0; i < unbounded.size(); ++i) {
    // Visits each folder above the file by cutting at every slash: "level0/side1/s" counts for
    // "level0" and for "level0/side1".
    for (std::size_t slash = unbounded[i].find('/'); slash != std::string::npos;
         slash = unbounded[i].find('/', slash + 1)) {
      const std::string folder = unbounded[i].substr(0, slash);
      // Sets both indexes on the folder's first file and changes nothing after that, so `first`
      // stays put while the line below moves `second` along.
      auto [it, fresh] = span.try_emplace(folder, i, i);
      it->second.second = i;
      ++count[folder];
    }
  }
  for (const auto& [folder, first_last] : span) {
    // A run from index 4 to 9 spans 9 - 4 + 1 = 6 places and must hold 6 files. A file from
    // elsewhere in between would make the span longer than the count.
    EXPECT_EQ(first_last.second - first_last.first + 1, count[folder]) << folder;
  }
}

// The walk split over threads must list exactly what the walk lists, in the same order: files
// at the root before, between and after folders, runs of root files longer than one batch, and
// entries that are neither files nor folders.
TEST_F(FileQueries, TheWalkOnThreadsGivesTheWalksFilesInItsOrder) {
  const fs::path root = tmp_ / "mixed";
  for (int i = 0; i < 1200; ++i) write_file(root / ("r" + std::to_string(i)), std::to_string(i));
  make_deep_tree(root / "deep", 12);
  for (int i = 0; i < 20; ++i) {
    write_file(root / ("top" + std::to_string(i)) / "sub" / "f.mov", std::string(i, 'x'));
  }
  fs::create_directories(root / "empty");
  fs::create_symlink(root / "r1", root / "link-to-file");
  fs::create_symlink(root / "deep", root / "link-to-folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  std::vector<std::pair<std::string, std::uint64_t>> walked;
  files::walk_regular_files(
      UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      [&](const files::WalkedFile& f) {
        walked.emplace_back((f.dir.empty() ? "" : std::string(f.dir) + "/") + std::string(f.name),
                            f.size);
      });
  // 1200 root files, 12 levels of 6 files, and one file in each of 20 folders: 1292 in all. The
  // pipe and the two links add nothing.
  ASSERT_EQ(walked.size(), 1200u + 12u * 6u + 20u);

  // One walker, two, and five, so the order must hold without any concurrency as well as with
  // several threads finishing out of turn.
  for (unsigned walkers : {1u, 2u, 5u}) {
    std::vector<std::pair<std::string, std::uint64_t>> got;
    // Opened anew for each walk: UniqueFd hands the descriptor over, and a folder that has been
    // read through gives no more entries.
    files::ParallelWalk walk(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                             walkers);
    // An empty optional marks the end, so an empty batch would carry no meaning; the assertion
    // below keeps that rule.
    while (auto batch = walk.next()) {
      ASSERT_FALSE(batch->files.empty());
      for (std::size_t i = 0; i < batch->files.size(); ++i) {
        got.emplace_back((batch->dir.empty() ? "" : batch->dir + "/") + std::string(batch->name(i)),
                         batch->files[i].size);
      }
    }
    EXPECT_EQ(got, walked) << walkers << " walkers";
  }

  // The command's result follows the same order.
  const json listed = list(root.string());
  ASSERT_EQ(listed.size(), walked.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(listed[i]["relativePath"], walked[i].first) << i;
    EXPECT_EQ(listed[i]["size"], walked[i].second) << i;
  }

  // Dropped after its first batch, a walk lets its threads go.
  {
    files::ParallelWalk walk(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    EXPECT_TRUE(walk.next().has_value());
  }
  // An invalid descriptor makes a walk that ends at once, without a batch and without an error.
  files::ParallelWalk nothing{UniqueFd()};
  EXPECT_FALSE(nothing.next().has_value());
}

// ---- delete_download_file ----

TEST_F(FileQueries, DeleteRemovesFilesAndLinksAndTellsNothingToDeleteApart) {
  write_file(tmp_ / "part.mov", "partial");
  write_file(tmp_ / "target.mov", "keep");
  fs::create_symlink(tmp_ / "target.mov", tmp_ / "link.mov");
  fs::create_directories(tmp_ / "folder");

  EXPECT_EQ(*remove(path("part.mov")), true);
  EXPECT_FALSE(fs::exists(tmp_ / "part.mov"));
  // A missing file is not an error: the command succeeds with false, which sets it apart from a
  // real deletion and from a failure.
  EXPECT_EQ(*remove(path("part.mov")), false) << "nothing left to delete";
  EXPECT_EQ(*remove(path("never-there.mov")), false);
  EXPECT_EQ(*remove(path("link.mov")), true);
  // is_symlink looks at the link itself, whereas exists would follow it to its target.
  EXPECT_FALSE(fs::is_symlink(tmp_ / "link.mov"));
  EXPECT_TRUE(fs::exists(tmp_ / "target.mov")) << "a link's target is never removed";

  // Unlike a missing file, a folder is reported as an error, and it stays in place.
  auto dir = remove(path("folder"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Failed to delete " + path("folder") + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(tmp_ / "folder"));
}

TEST_F(FileQueries, DeleteWithoutPermissionFails) {
  write_file(tmp_ / "locked/part.mov", "partial");
  // Removing a file takes write permission on the folder that holds it, not on the file, so that
  // is what is withheld from the others here.
  fs::permissions(tmp_ / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  const std::string target = path("locked/part.mov");
  const std::string message = without_privileges([&] {
    auto r = files::delete_file(target);
    return r ? std::string("resolved") : r.error();
  });
  EXPECT_EQ(message, "Failed to delete " + target + ": Permission denied");
  EXPECT_TRUE(fs::exists(target));
}

// ---- open_path ----

// A folder of stand-in programs that record their arguments, one per line, and exit with the
// given status.
class FakePrograms {
 public:
  explicit FakePrograms(const fs::path& dir) : dir_(dir) { fs::create_directories(dir_); }
  void add(const std::string& name, int status) {
    const fs::path program = dir_ / name;
    // The arguments go to a temporary file that is then renamed, so whoever sees the .args file
    // sees all of it. The script sets its own PATH because it is started with a search path in
    // which mv may not be found. `status` decides whether the launcher takes the helper for a
    // success.
    write_file(program,
               "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\nmv "
               "\"$0.args.tmp\" \"$0.args\"\nexit " +
                   std::to_string(status) + "\n");
    fs::permissions(program, fs::perms::owner_all);
  }
  // The recorded arguments of `name`, waiting for the detached launcher to get there.
  std::optional<std::vector<std::string>> args(const std::string& name) const {
    const fs::path file = dir_ / (name + ".args");
    // Waits up to 200 x 25 ms, or 5 seconds, and gives nullopt if the program has not run by then.
    for (int i = 0; i < 200 && !fs::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!fs::exists(file)) return std::nullopt;
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string search_path() const { return "relative/bin:" + dir_.string(); }

 private:
  fs::path dir_;
};

bool no_children_left() {
  // With WNOHANG, waitpid gives 0 while a child still runs and its pid once it has ended; -1 with
  // ECHILD means there is no child of either kind.
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST_F(FileQueries, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
  FakePrograms bin(tmp_ / "bin");
  bin.add("gdbus", 1);  // no file manager answers on the bus
  bin.add("xdg-open", 0);
  // A leading dash, spaces, quotes and "#" each have a meaning to an option parser, a shell, the
  // bus argument or a URI, so a missing escape shows up in the recorded arguments.
  const std::string item = path("Project/-rf 'clip' #1.mov");

  ASSERT_TRUE(files::reveal_in_file_manager(item, bin.search_path()));
  const std::string item_uri = "file://" + files::file_uri(item).substr(7);
  EXPECT_EQ(item_uri, "file://" + tmp_.path().string() + "/Project/-rf%20%27clip%27%20%231.mov");
  // The URI sits between single quotes in the list argument. A quote in the file name would end
  // that text early, which is why its encoding as %27 matters.
  EXPECT_THAT(bin.args("gdbus"),
              ::testing::Optional(ElementsAre(
                  "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                  "--object-path", "/org/freedesktop/FileManager1", "--method",
                  "org.freedesktop.FileManager1.ShowItems", "['" + item_uri + "']", "''")));
  // The fallback is given the folder rather than the clip, which xdg-open would otherwise open in
  // a player.
  EXPECT_THAT(bin.args("xdg-open"),
              ::testing::Optional(ElementsAre("file://" + tmp_.path().string() + "/Project")));
  EXPECT_TRUE(no_children_left()) << "the launcher is never left to us as a zombie";
}

TEST_F(FileQueries, RevealStopsAtTheFirstHelperThatSucceeds) {
  FakePrograms bin(tmp_ / "bin");
  bin.add("gdbus", 0);
  bin.add("xdg-open", 0);
  ASSERT_TRUE(files::reveal_in_file_manager(path("a.mov"), bin.search_path()));
  ASSERT_TRUE(bin.args("gdbus"));
  // That a program does not start cannot be waited for, so the test gives it 200 ms to appear. It
  // then looks at the file directly, since args() would wait its full 5 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(tmp_ / "bin/xdg-open.args"));
}

TEST_F(FileQueries, RevealWithoutAnyHelperFailsAndTheCommandUsesTheSearchPath) {
  FakePrograms empty(tmp_ / "nothing");
  auto r = files::reveal_in_file_manager(path("a.mov"), empty.search_path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");

  // The command itself, for a path that does not exist: it starts the helper and resolves.
  FakePrograms bin(tmp_ / "bin");
  // gio is the one helper in this folder, so the launcher has to pass over those it cannot find to
  // reach it.
  bin.add("gio", 0);
  // PATH belongs to the whole test process. It is put back right after the command, before the
  // first assertion that could leave the test.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.search_path().c_str(), 1);
  auto opened = test::run_task(runtime_, open_path(ctx(), path("missing/clip.mov")));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, json(nullptr));
  // args() waits for the record, as the command may resolve before the detached helper has run.
  // The folder is passed on although it does not exist.
  EXPECT_THAT(bin.args("gio"), ::testing::Optional(ElementsAre(
                                   "open", "file://" + tmp_.path().string() + "/missing")));
}

TEST(FileUri, PercentEncodesEverythingButUnreservedCharactersAndSlashes) {
  // Encoding goes byte by byte: the two bytes of the accented letter become %C3%A9. The "%" itself
  // becomes %25, or the text could not be decoded back to the same path.
  EXPECT_EQ(files::file_uri("/home/u/My Clips/caf\xc3\xa9 100%.mov"),
            "file:///home/u/My%20Clips/caf%C3%A9%20100%25.mov");
  EXPECT_EQ(files::file_uri("/a/b\xff\n'\"[]"), "file:///a/b%FF%0A%27%22%5B%5D");
  EXPECT_EQ(files::file_uri("/A-z_0.9~"), "file:///A-z_0.9~");
}

}  // namespace
}  // namespace vantri
