// What a drop on the window hands the page: the local paths of a dropped uri-list, and the reason
// when it names nothing the window takes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/shell/dropped_files.h"

namespace vantri::shell {
namespace {

using Paths = std::vector<std::string>;

// Every row expects at least one usable path, and with it no refusal, however many entries were
// left out: the row with a web link, a file on nas and an smb address skips 3 and still succeeds
// through /tmp/a.mov.
TEST(ShellDroppedFiles, KeepsOnlyFilesOfThisComputer) {
  struct Case {
    const char* what;
    const char* uri_list;
    Paths paths;
    // Counts entries that were left out. Comment lines and blank lines do not count, so the row
    // with a comment, a blank line and two files expects 0.
    std::size_t skipped;
  };
  const Case cases[] = {
      {"escapes decoded",
       "file:///home/me/My%20Clips/a%23b%25.mov\r\n",
       {"/home/me/My Clips/a#b%.mov"},
       0},
      {"UTF-8 names", "file:///home/me/%C3%A9t%C3%A9.mov", {"/home/me/été.mov"}, 0},
      {"localhost and this machine's name are this computer",
       "file://localhost/tmp/a.mov\r\nfile://Workstation/tmp/b.mov\r\n",
       {"/tmp/a.mov", "/tmp/b.mov"},
       0},
      {"folders lose the trailing slash, the root keeps its one",
       "file:///home/me/Footage/\r\nfile:///home/me/Day%201//\r\nfile:///\r\n",
       {"/home/me/Footage", "/home/me/Day 1", "/"},
       0},
      {"comments and blank lines are not URIs, the order is kept",
       "# dragged from the file manager\r\nfile:///b.mov\r\n\r\nfile:///a.mov\n",
       {"/b.mov", "/a.mov"},
       0},
      {"a link or a remote file among local ones is left out",
       "https://example.com/v.mp4\r\nfile:///tmp/a.mov\r\nfile://nas/share/b.mov\r\n"
       "smb://nas/share/c.mov\r\n",
       {"/tmp/a.mov"},
       3},
      {"an escaped slash or NUL cannot name a path",
       "file:///tmp/a%2Fb\r\nfile:///tmp/a%00b\r\n"
       "file:///tmp/ok.mov\r\n",
       {"/tmp/ok.mov"},
       2},
      {"a path that is not UTF-8 could not be handed back",
       "file:///tmp/%FF.mov\r\n"
       "file:///tmp/ok.mov\r\n",
       {"/tmp/ok.mov"},
       1},
      {"a relative or hostless-looking file URI is not a path",
       "file:tmp/a.mov\r\n"
       "file:///tmp/ok.mov\r\n",
       {"/tmp/ok.mov"},
       1},
  };
  for (const Case& c : cases) {
    // The machine name is passed in lower case while one row's URI says "Workstation", so the host
    // comparison has to ignore case.
    const DroppedFiles d = files_from_uri_list(c.uri_list, "workstation");
    // Vector equality checks the order too; sorting the result would break the row that lists
    // b.mov before a.mov.
    EXPECT_EQ(d.paths, c.paths) << c.what;
    EXPECT_EQ(d.skipped, c.skipped) << c.what;
    EXPECT_EQ(d.refusal, std::nullopt) << c.what;
  }
}

// Each row leaves no path, so a reason is due. A remote file outranks a web link in a mixed drop,
// and whatever is neither ends as unsupported.
TEST(ShellDroppedFiles, SaysWhyADropBringsNothing) {
  struct Case {
    const char* uri_list;
    DropRefusal refusal;
    // Tells an empty drop from an unusable one where the reason is the same: a lone comment gives
    // unsupported with 0, "not a uri at all" gives unsupported with 1.
    std::size_t skipped;
  };
  const Case cases[] = {
      {"https://example.com/watch?v=1\r\n", DropRefusal::link, 1},
      {"http://example.com/a\r\nHTTPS://example.com/b\r\n", DropRefusal::link, 2},
      {"file://nas/share/a.mov\r\n", DropRefusal::remote, 1},
      {"sftp://server/home/a.mov\r\n", DropRefusal::remote, 1},
      // Another computer's file says more than "links are not taken".
      {"https://example.com/a\r\nsmb://nas/b.mov\r\n", DropRefusal::remote, 2},
      {"file:///tmp/a%2Fb\r\n", DropRefusal::unsupported, 1},
      {"", DropRefusal::unsupported, 0},
      {"# only a comment\r\n", DropRefusal::unsupported, 0},
      {"not a uri at all\r\n", DropRefusal::unsupported, 1},
  };
  for (const Case& c : cases) {
    const DroppedFiles d = files_from_uri_list(c.uri_list, "workstation");
    EXPECT_TRUE(d.paths.empty()) << c.uri_list;
    EXPECT_EQ(d.refusal, c.refusal) << c.uri_list;
    EXPECT_EQ(d.skipped, c.skipped) << c.uri_list;
  }
  // Without a name for this machine only a missing host and "localhost" count as local.
  EXPECT_EQ(files_from_uri_list("file://workstation/a.mov", "").refusal, DropRefusal::remote);
  // "localhost" is matched without regard to case and does not depend on the machine name, which
  // is empty here.
  EXPECT_EQ(files_from_uri_list("file://LOCALHOST/a.mov", "").paths, Paths{"/a.mov"});
}

}  // namespace
}  // namespace vantri::shell
