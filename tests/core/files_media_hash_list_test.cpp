// The media hash list of a downloaded folder: what write_media_hash_list writes is checked by
// tests/mhl/verify_mhl.py, a verifier written from the published format alone, which recomputes
// every listed file's digests and the chain's C4 IDs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/files/file_queries.h"
#include "core/files/media_hash_list.h"
#include "core/host/digest.h"
#include "core/host/runtime.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/fault_env.h"
#include "tests/core/support/run_task.h"
#include "tests/core/support/temp_dir.h"

namespace vantri {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// What one run of the verifier gave. exit_code starts at -1, a value no exited process can report,
// so a run that never started cannot pass for "verified" (0) or for "mismatch found" (1).
struct Verdict {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs the independent verifier on `folder` with the system's Python, which has python3-xxhash.
Verdict verify(const fs::path& folder) {
  // Built before the fork: the runtime's threads may be running, and the child of a threaded
  // process must keep to async-signal-safe calls until it execs, which rules out allocating a
  // string there.
  const std::string script = std::string(VANTRI_SOURCE_DIR) + "/tests/mhl/verify_mhl.py";
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  // Both streams go into one pipe, so the text keeps the order it was written in. If execl
  // returns, Python could not be started; _exit(127) then ends the child without running the test
  // program's exit handlers or flushing its buffers a second time.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::execl(VANTRI_PYTHON3, VANTRI_PYTHON3, script.c_str(), folder.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  Verdict v;
  char buf[4096];
  // Reads to end of file, which comes once no write end is open; that is why the parent closed its
  // own copy first. Reading has to come before waitpid: output larger than the pipe's buffer would
  // block the verifier while the parent waited for it to exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) v.output.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit. A verifier ended by a signal gives -1, so
  // a test expecting 1 does not take it for a detected change.
  v.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return v;
}

// Names in `dir`, sorted because directory_iterator promises no order and the tests compare two
// listings for equality. With the error code passed in, a folder that does not exist gives an
// empty list instead of throwing.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Flips one byte of `file` in place, keeping its size.
void flip_byte(const fs::path& file, std::size_t offset) {
  std::string content = read_file(file);
  // A failed ASSERT leaves this helper alone, not the calling test, which then goes on with the
  // file unchanged.
  ASSERT_LT(offset, content.size());
  // XOR with 1 changes the byte whatever its value was: 'a' (0x61) becomes 0x60.
  content[offset] = static_cast<char>(content[offset] ^ 0x01);
  write_file(file, content);
}

// Gives each test a fresh folder with a file of more than 3 MiB, one whose name has to be escaped
// in XML, and an empty one. root_ is initialised from tmp_, so tmp_ must stay declared before it.
// The folder's name, Project, reappears in the generation file names the tests match.
class MediaHashList : public ::testing::Test {
 protected:
  MediaHashList() {
    write_file(root_ / "Clips/A001.mov", std::string(3 << 20, 'a') + "tail");  // several reads
    write_file(root_ / "Clips/Day 2/B & C <take 1>.mov", "bytes of a clip");
    write_file(root_ / "notes.txt", "");
  }
  // Made anew for each call from state_ as it stands, so a test swaps the file system by setting
  // state_.env before it calls write().
  FilesContext ctx() { return CommandContext{state_, app_, runtime_.executor()}; }
  CommandResult write(json files) {
    return test::run_task(runtime_, write_media_hash_list(ctx(), root_.string(), std::move(files)));
  }
  // Entries with nothing but a path: paths({"notes.txt"}) gives [{"path": "notes.txt"}]. With no
  // size or digests to go by, the command has to read the files itself.
  static json paths(std::initializer_list<const char*> list) {
    json files = json::array();
    for (const char* p : list) files.push_back({{"path", p}});
    return files;
  }
  fs::path history() const { return root_ / "ascmhl"; }
  // The result's "file" is relative to the downloaded folder, hence the join with root_. `r` is
  // dereferenced unchecked, so callers assert success first.
  std::string generation(const CommandResult& r) const {
    return read_file(root_ / (*r)["file"].get<std::string>());
  }

  test::TempDir tmp_;
  fs::path root_ = tmp_ / "Project";
  Runtime runtime_{2};
  FilesState state_;
  test::FakeApp app_;
};

TEST(MediaHashListC4, IdsMatchThePublishedOnes) {
  EXPECT_EQ(mhl::c4_id(""),
            "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEm"
            "Tc1sFT");
  const std::string alfa = mhl::c4_id("alfa");
  // 90 characters are the "c4" prefix and 88 base-58 digits, the number a 512-bit digest can need:
  // 58^87 is below 2^512 and 58^88 above it.
  EXPECT_EQ(alfa.size(), 90u);
  EXPECT_THAT(alfa, ::testing::StartsWith("c43zYcLni5LF9rR4Lg4B8h3Jp8SBwjcnyyeh4bc6gTPHndKuKdjU"));
}

TEST_F(MediaHashList, VerifiesUntouchedAndCatchesAChangedByteOrAMissingFile) {
  auto r = write(paths({"Clips/A001.mov", "Clips/Day 2/B & C <take 1>.mov", "notes.txt"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["generation"], 1);
  // The name holds the generation number padded to four digits, the folder's name, and the date
  // and time ending in Z, so names sort in generation order.
  EXPECT_TRUE(std::regex_match((*r)["file"].get<std::string>(),
                               std::regex(R"(ascmhl/0001_Project_\d{4}-\d\d-\d\d_\d{6}Z\.mhl)")))
      << (*r)["file"];
  // Counts the files the command had to read for their digests. None of the three entries brought
  // any, so all three count, the empty file included.
  EXPECT_EQ((*r)["hashed"], 3);
  EXPECT_EQ((*r)["failed"], json::array());
  EXPECT_THAT(generation(r), HasSubstr("<tool version=\"" VANTRI_VERSION "\">Vantri</tool>"));
  // Left as they are, the & and < of this name would make the generation malformed XML. The
  // verifier's message further down shows the name unescaped again.
  EXPECT_THAT(generation(r), HasSubstr(">Clips/Day 2/B &amp; C &lt;take 1&gt;.mov</path>"));

  auto v = verify(root_);
  ASSERT_EQ(v.exit_code, 0) << v.output;
  EXPECT_THAT(v.output, HasSubstr("OK: 3 file(s) verified in 1 generation(s)"));

  const std::string original = read_file(root_ / "Clips/A001.mov");
  // Byte 2,097,152 of 3,145,732: well past the first read, so a digest taken over the start of the
  // file alone would miss it. The size stays the same, which leaves the digests as the one sign of
  // the change.
  flip_byte(root_ / "Clips/A001.mov", 2 << 20);
  v = verify(root_);
  EXPECT_EQ(v.exit_code, 1) << v.output;
  EXPECT_THAT(v.output, HasSubstr("changed: Clips/A001.mov: md5"));
  EXPECT_THAT(v.output, HasSubstr("changed: Clips/A001.mov: xxh64"));
  write_file(root_ / "Clips/A001.mov", original);
  // A clean verdict here proves the file was restored, so the failure checked next comes from the
  // removed file and nothing else.
  ASSERT_EQ(verify(root_).exit_code, 0);

  fs::remove(root_ / "Clips/Day 2/B & C <take 1>.mov");
  v = verify(root_);
  EXPECT_EQ(v.exit_code, 1) << v.output;
  EXPECT_THAT(v.output, HasSubstr("missing: Clips/Day 2/B & C <take 1>.mov"));
}

// A generation file altered after the fact no longer matches the C4 ID the chain holds for it.
TEST_F(MediaHashList, AnAlteredGenerationBreaksTheChain) {
  auto r = write(paths({"notes.txt"}));
  ASSERT_TRUE(r) << r.error();
  const fs::path file = root_ / (*r)["file"].get<std::string>();
  std::string text = read_file(file);
  // One extra space after the tag (10 is the length of "<hostname>") leaves the XML well formed
  // and the listed digests right, so the C4 ID in the chain is what has to catch it. Were the tag
  // absent, find would give npos and replace would throw.
  text.replace(text.find("<hostname>"), 10, "<hostname> ");
  write_file(file, text);
  auto v = verify(root_);
  EXPECT_EQ(v.exit_code, 1) << v.output;
  EXPECT_THAT(v.output, HasSubstr("was altered"));
}

// A batch downloaded again under resume adds a generation; what the history already holds is
// "verified", what it has not seen "original", and the first generation stays byte for byte.
TEST_F(MediaHashList, ASecondGenerationUnderResumeVerifies) {
  auto first = write(paths({"Clips/A001.mov", "notes.txt"}));
  ASSERT_TRUE(first) << first.error();
  const std::string first_text = generation(first);

  // One path the history knows and one it does not, so this single generation must show both
  // actions. notes.txt is left out on purpose: a generation need not repeat earlier files.
  auto second = write(paths({"Clips/A001.mov", "Clips/Day 2/B & C <take 1>.mov"}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["generation"], 2);
  EXPECT_THAT((*second)["file"].get<std::string>(), ::testing::StartsWith("ascmhl/0002_Project_"));
  // Read again after the second write and compared with the text kept from before it.
  EXPECT_EQ(generation(first), first_text);
  const std::string text = generation(second);
  EXPECT_THAT(text, HasSubstr("<xxh64 action=\"verified\""));
  EXPECT_THAT(text, HasSubstr("<md5 action=\"verified\""));
  EXPECT_THAT(text, HasSubstr("<md5 action=\"original\""));

  const std::string chain = read_file(history() / "ascmhl_chain.xml");
  EXPECT_THAT(chain, HasSubstr("sequencenr=\"1\""));
  EXPECT_THAT(chain, HasSubstr("sequencenr=\"2\""));
  auto v = verify(root_);
  ASSERT_EQ(v.exit_code, 0) << v.output;
  // The generations hold 2 + 2 entries but name three different paths; Clips/A001.mov is in both
  // and counts once.
  EXPECT_THAT(v.output, HasSubstr("OK: 3 file(s) verified in 2 generation(s)"));
}

// A file downloaded again whose bytes differ from the history's is recorded as "failed" and
// reported; the new generation describes the file as it now is.
TEST_F(MediaHashList, ADifferentFileUnderTheSamePathIsRecordedAsFailed) {
  ASSERT_TRUE(write(paths({"notes.txt", "Clips/A001.mov"})));
  write_file(root_ / "notes.txt", "a newer version");
  auto r = write(paths({"notes.txt", "Clips/A001.mov"}));
  ASSERT_TRUE(r) << r.error();
  // A mismatch does not fail the command: it succeeds and names the file here. Clips/A001.mov,
  // unchanged, stays out of the list.
  EXPECT_EQ((*r)["failed"], json::array({"notes.txt"}));
  EXPECT_THAT(generation(r), HasSubstr("<xxh64 action=\"failed\""));
  // Generation 1 still holds the digests of the empty notes.txt, so passing here means the newer
  // entry is the one that counts for this path.
  EXPECT_EQ(verify(root_).exit_code, 0);
}

// A history another tool began is extended beside its files: its generation is read (so the
// action says "verified"), never rewritten, and its chain entry is kept.
TEST_F(MediaHashList, ExtendsAHistoryAnotherToolBegan) {
  // The foreign entry needs the file's real digest; with an invented one the history would fail to
  // verify before the command had touched it.
  auto digests = host::hash_file(os::system_env(), (root_ / "notes.txt").string());
  ASSERT_TRUE(digests) << digests.error();
  // This generation records xxh64 and no md5. That is why the same file later comes out as
  // "verified" for xxh64 but "original" for md5: the action is decided for each digest kind, not
  // for each file.
  const std::string foreign = R"(<?xml version="1.0" encoding="UTF-8"?>
<hashlist version="2.0" xmlns="urn:ASC:MHL:v2.0">
  <creatorinfo>
    <creationdate>2020-01-16T09:15:00+00:00</creationdate>
    <hostname>set-cart</hostname>
    <tool version="2.1">Offload</tool>
  </creatorinfo>
  <processinfo>
    <process>transfer</process>
  </processinfo>
  <hashes>
    <hash>
      <path size="0" lastmodificationdate="2020-01-15T13:00:00+00:00">notes.txt</path>
      <xxh64 action="original" hashdate="2020-01-16T09:15:00+00:00">)" +
                              digests->xxh64 + R"(</xxh64>
    </hash>
  </hashes>
</hashlist>
)";
  const std::string foreign_name = "0001_Project_2020-01-16_091500Z.mhl";
  write_file(history() / foreign_name, foreign);
  // The C4 ID is taken over the exact bytes of `foreign` written above, so an edit to that text
  // carries through to the chain by itself.
  write_file(history() / "ascmhl_chain.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist sequencenr=\"1\">"
             "<path>" +
                 foreign_name + "</path><c4>" + mhl::c4_id(foreign) +
                 "</c4></hashlist></ascmhldirectory>");
  ASSERT_EQ(verify(root_).exit_code, 0) << "the foreign history is sound to begin with";

  auto r = write(paths({"notes.txt"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["generation"], 2);
  EXPECT_EQ(read_file(history() / foreign_name), foreign);
  EXPECT_THAT(generation(r), HasSubstr("<xxh64 action=\"verified\""));
  EXPECT_THAT(generation(r), HasSubstr("<md5 action=\"original\""));
  // The chain file is written again to take the second entry, so the foreign entry has to be
  // carried over into it.
  EXPECT_THAT(read_file(history() / "ascmhl_chain.xml"),
              HasSubstr("<path>" + foreign_name + "</path>"));
  auto v = verify(root_);
  EXPECT_EQ(v.exit_code, 0) << v.output;
  EXPECT_THAT(v.output, HasSubstr("in 2 generation(s)"));
}

// A history that cannot be read is not extended: a chain or generation rebuilt from half of it
// would drop what another tool recorded.
TEST_F(MediaHashList, AHistoryThatCannotBeReadIsLeftAsItIs) {
  const std::string generation_name = "0001_Project_2020-01-16_091500Z.mhl";
  const std::string chain_start =
      "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist sequencenr=\"1\">";
  std::string deep;
  // Gives 100 opening tags followed by 100 closing ones. The text is well formed, so the limit of
  // 64 levels is the one reason to refuse it.
  for (int i = 0; i < 100; ++i) deep.insert(0, "<a>").append("</a>");
  struct Case {
    std::string chain;
    std::string generation;
    std::string error;
  };
  // The first four cases put a bad chain in place, the last three a bad generation without a
  // chain; an empty string means that file is not written. The entity case would expand to a mere
  // 16 characters: it is refused for declaring a document type at all, not for its size.
  const Case cases[] = {
      {"<ascmhldirectory", "", "chain file ascmhl_chain.xml cannot be read: line"},
      {"<!DOCTYPE d [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><d>&b;</d>", "",
       "chain file ascmhl_chain.xml cannot be read: it declares a document type"},
      {"<ascmhlchain xmlns=\"urn:ASC:MHL:CHAIN:v2.0\"/>", "",
       "chain file ascmhl_chain.xml cannot be read: it is not in the form"},
      {chain_start + "<path>x.mhl</path></hashlist></ascmhldirectory>", "",
       "an entry lacks its path or its C4 ID"},
      {"", "written by someone", "generation " + generation_name + " cannot be read"},
      {"", deep, "elements nested deeper than 64 levels"},
      {"", "<hashlist xmlns=\"urn:other\"/>", "is not an ASC MHL hash list"},
  };
  for (const Case& c : cases) {
    // Clears what the case before left, or its bad file would be the one reported.
    fs::remove_all(history());
    if (!c.chain.empty()) write_file(history() / "ascmhl_chain.xml", c.chain);
    if (!c.generation.empty()) write_file(history() / generation_name, c.generation);
    const auto before = entries(history());
    auto r = write(paths({"notes.txt"}));
    ASSERT_FALSE(r) << c.error;
    EXPECT_THAT(r.error(), HasSubstr(c.error));
    // The same names as before: neither a new generation nor a temporary file stays behind after
    // the refusal.
    EXPECT_EQ(entries(history()), before);
    if (!c.chain.empty()) {
      EXPECT_EQ(read_file(history() / "ascmhl_chain.xml"), c.chain);
    }
  }
}

TEST_F(MediaHashList, RefusesPathsThatLeaveTheFolderAndWritesNothing) {
  // The folder "outside" lies beside root_, and the file in it exists. A path leading there is
  // thus refused for where it leads, not because nothing is found.
  write_file(tmp_ / "outside/secret.mov", "secret");
  fs::create_directory_symlink(tmp_ / "outside", root_ / "elsewhere");
  fs::create_symlink(tmp_ / "outside/secret.mov", root_ / "linked.mov");
  // A relative link target is resolved from the link's own folder, here root_, so this one stays
  // inside.
  fs::create_symlink("Clips/A001.mov", root_ / "inner-link.mov");
  struct Case {
    json files;
    const char* error;
  };
  const Case cases[] = {
      {paths({"/etc/hostname"}), "\"/etc/hostname\" is not inside the folder"},
      {paths({"../outside/secret.mov"}), "leads outside the folder"},
      {paths({"Clips/../../outside/secret.mov"}), "leads outside the folder"},
      {paths({"elsewhere/secret.mov"}), "leads outside the folder through a link"},
      {paths({"notes.txt", "linked.mov"}),
       "\"linked.mov\" leads outside the folder through a link"},
      {paths({"ascmhl/0001_x.mhl"}), "lies in the hash list's own folder"},
      {paths({"Clips//A001.mov"}), "is not a plain path below the folder"},
      {paths({"./notes.txt"}), "is not a plain path below the folder"},
      {paths({"Clips/"}), "is not a plain path below the folder"},
      {paths({"Clips"}), "\"Clips\" is not a regular file"},
      {paths({"gone.mov"}), "\"gone.mov\" cannot be found"},
      {paths({"notes.txt", "notes.txt"}), "\"notes.txt\" is listed twice"},
      {paths({"bad\x01name.mov"}), "contains a control character"},
      {paths({""}), "a listed file has an empty path"},
      {json::array(), "there are no files to list"},
      {json::object(), "the files must be given as a list"},
      {json::array({{{"size", 3}}}), "file 1 of the list has no \"path\" text"},
      {json::array({{{"path", "notes.txt"}, {"xxh64", "xyz"}}}),
       "file 1 of the list has an \"xxh64\" that is not 16 hex digits"},
  };
  for (const Case& c : cases) {
    auto r = write(c.files);
    ASSERT_FALSE(r) << c.files;
    EXPECT_THAT(r.error(), AllOf(::testing::StartsWith("Cannot write the media hash list: "),
                                 HasSubstr(c.error)))
        << c.files;
    // The history folder must not exist even where a good file came first, as in the list of
    // notes.txt and linked.mov: the whole list is checked before the first write.
    EXPECT_FALSE(fs::exists(history())) << c.files;
  }
  // A link that stays inside the folder is a file of the folder.
  auto r = write(paths({"inner-link.mov"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(verify(root_).exit_code, 0);
}

// The download's digests are taken without reading the file again only while the file has the
// size (and time) the download gave; well-formed but wrong digests show which way it went.
TEST_F(MediaHashList, TakesTheDownloadsDigestsOnlyForTheFileAsDownloaded) {
  const auto size = fs::file_size(root_ / "Clips/A001.mov");
  // UTIME_OMIT leaves the access time alone. The modification time, 1,700,000,000 s and
  // 250,000,000 ns, equals the 1,700,000,000,250 ms in mtime, so the fraction of a second takes
  // part in the comparison too.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "Clips/A001.mov").c_str(), times, 0), 0);
  const std::int64_t mtime = 1'700'000'000'250;
  const std::string zeros16(16, '0');
  const std::string zeros32(32, '0');
  struct Case {
    const char* name;
    json entry;
    int hashed;
    int verifier_exit;
  };
  // Zeros have the right form but are wrong for this file. Where they are taken as given, hashed
  // is 0 and the verifier fails with 1; where the file is read instead, hashed is 1 and the
  // verifier passes. A lone xxh64 is not enough, since the generation needs both digests.
  const Case cases[] = {
      {"size and time as downloaded",
       {{"size", size}, {"mtime", mtime}, {"xxh64", zeros16}, {"md5", zeros32}},
       0,
       1},
      {"size as downloaded, no time given",
       {{"size", size}, {"xxh64", zeros16}, {"md5", zeros32}},
       0,
       1},
      {"another size", {{"size", size - 1}, {"xxh64", zeros16}, {"md5", zeros32}}, 1, 0},
      {"another time",
       {{"size", size}, {"mtime", mtime + 1000}, {"xxh64", zeros16}, {"md5", zeros32}},
       1,
       0},
      {"one digest missing", {{"size", size}, {"xxh64", zeros16}}, 1, 0},
  };
  for (const Case& c : cases) {
    // Each case starts without a history; otherwise the zeros recorded by an earlier case would be
    // compared with this one's digests.
    fs::remove_all(history());
    json entry = c.entry;
    entry["path"] = "Clips/A001.mov";
    auto r = write(json::array({entry}));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ((*r)["hashed"], c.hashed) << c.name;
    auto v = verify(root_);
    EXPECT_EQ(v.exit_code, c.verifier_exit) << c.name << "\n" << v.output;
  }
}

// A chain that cannot be put in place takes the new generation back with it: no generation is
// left that the chain does not name.
TEST_F(MediaHashList, AFailedChainWriteLeavesNoStrayGeneration) {
  ASSERT_TRUE(write(paths({"notes.txt"})));
  const auto before = entries(history());
  const std::string chain = read_file(history() / "ascmhl_chain.xml");
  test::FaultEnv env;
  // The chain is written to a temporary file and renamed into place. Failing that rename strikes
  // late, when the new generation has already been written and has to be removed again.
  env.fail(test::FaultEnv::Op::rename, "/ascmhl_chain.xml.tmp", EIO);
  state_.env = &env;
  auto r = write(paths({"notes.txt"}));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("ascmhl_chain.xml cannot be written"));
  // Equal listings rule out a leftover temporary chain file as well as a stray generation.
  EXPECT_EQ(entries(history()), before);
  EXPECT_EQ(read_file(history() / "ascmhl_chain.xml"), chain);
  EXPECT_EQ(verify(root_).exit_code, 0);
}

// Holds every stat of a path ending in "slow.mov" until released.
class StallingEnv final : public os::Env {
 public:
  os::SysResult<struct stat> stat(const std::string& path, bool follow_links) override {
    if (path.ends_with("slow.mov")) {
      std::unique_lock lock(mu_);
      // Counted under the lock and announced before waiting, so wait_stalled sees the call as soon
      // as it hangs. wait gives up mu_ while it sleeps, which lets further calls get in and hang
      // beside it.
      ++stalled_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return Env::stat(path, follow_links);
  }
  bool wait_stalled(int n) {
    std::unique_lock lock(mu_);
    // The limit turns a call that never arrives into a false result instead of a test that hangs.
    return changed_.wait_for(lock, 30s, [&] { return stalled_ >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    // Stays set, so later stats of the slow file pass straight through. Setting it under mu_ keeps
    // a waiter from missing the wake-up between its check and its sleep.
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int stalled_ = 0;        // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

// Reading and hashing the files runs on the file threads: while it hangs, with more writers than
// the runtime has threads, a quick command still answers.
TEST_F(MediaHashList, FileWorkNeverHoldsTheRuntimeThreads) {
  write_file(root_ / "slow.mov", "slow");
  StallingEnv env;
  state_.env = &env;
  std::vector<std::future<CommandResult>> writers;
  // Three writers against the two threads of runtime_: if the stat ran on those threads, none
  // would be left for the query below.
  for (int i = 0; i < 3; ++i) {
    writers.push_back(asio::co_spawn(
        runtime_.executor(), write_media_hash_list(ctx(), root_.string(), paths({"slow.mov"})),
        asio::use_future));
  }
  ASSERT_TRUE(env.wait_stalled(3));
  auto info = asio::co_spawn(
      runtime_.executor(), get_file_info(ctx(), (root_ / "notes.txt").string()), asio::use_future);
  const bool answered = info.wait_for(30s) == std::future_status::ready;
  // Released before the outcome is checked, so that the writers can finish whether or not the
  // query answered.
  env.release();
  EXPECT_TRUE(answered) << "a quick command waited for the hash list's file work";
  // A set, because the writers may finish in any order; two of them sharing a number would leave
  // it with fewer than three members.
  std::set<int> generations;
  for (auto& w : writers) {
    auto r = w.get();
    ASSERT_TRUE(r) << r.error();
    generations.insert((*r)["generation"].get<int>());
  }
  // Writers that end together still take a number each.
  EXPECT_EQ(generations, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(verify(root_).exit_code, 0);
}

}  // namespace
}  // namespace vantri
