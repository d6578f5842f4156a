// Argument decoding, dispatch by name, the storage URL test and the deployment settings.
#include <future>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/commands/command_table.h"
#include "core/host/args.h"
#include "core/host/runtime.h"
#include "core/host/settings.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/temp_dir.h"
#include "tests/core/support/test_server.h"

namespace vantri {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;

// The stored JSON type decides, not the numeric value, so 2.0 is refused although it is whole. The
// value 2^64 has to come from parsed text because no C++ integer literal can hold it, and nlohmann
// stores such a number as a float.
TEST(Args, DecodesByTypeAndNamesCommandAndKeyOnFailure) {
  struct Case {
    const char* what;
    json args;
    bool ok;
  };
  const Case u64_cases[] = {
      {"zero", {{"offset", 0}}, true},
      {"largest 64-bit", {{"offset", 18446744073709551615ull}}, true},
      {"negative", {{"offset", -1}}, false},
      {"fractional", {{"offset", 1.5}}, false},
      {"integral float", {{"offset", 2.0}}, false},
      {"beyond 64 bits", json::parse(R"({"offset": 18446744073709551616})"), false},
      {"string digits", {{"offset", "5"}}, false},
      {"null", {{"offset", nullptr}}, false},
      {"missing", json::object(), false},
  };
  for (const auto& c : u64_cases) {
    // The command name is passed in only so that errors can mention it; decoding depends on the
    // arguments alone.
    Args a("upload_chunk_to_url", c.args);
    auto r = a.u64("offset");
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_THAT(r.error(), AllOf(HasSubstr("upload_chunk_to_url"), HasSubstr("offset")))
          << c.what;
    }
  }
  // Checks the value itself and not just its acceptance. A detour through `double` would round
  // 2^64 - 1 up to 2^64.
  const json largest = {{"offset", 18446744073709551615ull}};
  Args max("x_command", largest);
  EXPECT_EQ(*max.u64("offset"), 18446744073709551615ull);
}

TEST(Args, OptionalValuesTakeNullOrAMissingKeyAsNotGiven) {
  json args = {{"a", nullptr}, {"s", "text"}, {"n", 7}, {"b", true}, {"wrong", 3}};
  Args a("cmd_for_test", args);
  // Two layers are in play: the outer one says whether decoding succeeded, the inner optional
  // whether a value was given. Null and an absent key are both a success holding `nullopt`.
  EXPECT_EQ(*a.opt_u64("a"), std::nullopt);
  EXPECT_EQ(*a.opt_u64("absent"), std::nullopt);
  EXPECT_EQ(*a.opt_u64("n"), 7u);
  EXPECT_EQ(*a.opt_string("s"), "text");
  EXPECT_EQ(*a.opt_bool("b"), true);
  EXPECT_EQ(*a.opt_bool("a"), std::nullopt);
  // A value of the wrong type is an error in the outer layer and does not pass for "not given".
  // Here 3 is read as a string, then "text" as a bool and as a number.
  EXPECT_FALSE(a.opt_string("wrong").has_value());
  EXPECT_FALSE(a.opt_bool("s").has_value());
  EXPECT_FALSE(a.opt_u64("s").has_value());
}

TEST(Args, StringsAndAnyJson) {
  json args = {{"path", "/tmp/a.mov"}, {"n", 1}, {"state", {{"items", json::array()}}}};
  Args a("get_file_info", args);
  EXPECT_EQ(*a.string("path"), "/tmp/a.mov");
  // The backticks matter: a bare "n" would already match inside `get_file_info`.
  EXPECT_THAT(a.string("n").error(), AllOf(HasSubstr("get_file_info"), HasSubstr("`n`")));
  EXPECT_EQ(*a.any("state"), args["state"]);
  EXPECT_THAT(a.any("missing").error(), HasSubstr("missing"));
  // An argument object that is not an object at all counts as empty.
  const json array = json::array({1, 2});
  Args not_object("get_file_info", array);
  EXPECT_FALSE(not_object.string("path").has_value());
}

TEST(Args, RefusesAStringHoldingANulByteAsAnInvalidArgument) {
  // Built by count, because a literal converted from `const char*` ends at its first NUL. The loop
  // then covers a NUL in the middle, alone and at the end.
  const std::string nul(1, '\0');
  for (const std::string& text : {"/tmp/a" + nul + "b", nul, "tail" + nul}) {
    const json args = {{"localPath", text}};
    Args a("download_file_resumable", args);
    // The required and the optional getter must both refuse. For the optional one, bad text must
    // not be treated as a missing value.
    for (const auto& error : {a.string("localPath").error(), a.opt_string("localPath").error()}) {
      EXPECT_THAT(error, AllOf(HasSubstr("download_file_resumable"), HasSubstr("`localPath`"),
                               HasSubstr("Invalid argument"), HasSubstr("NUL")));
    }
  }
}

// Runs commands through the real `dispatch` and turns the reply callback into a blocking call. The
// result has two layers: an empty optional means the name is unknown, while a present
// `CommandResult` holds either the JSON answer or an error text. `ctx` is declared last because
// its initialiser uses the other members.
class Dispatch : public ::testing::Test {
 protected:
  // Dispatches and waits for the single reply; nullopt when the name is not handled.
  std::optional<CommandResult> call(std::string_view name, json args) {
    // Promise and counter are shared with the callback, so they stay valid if a runtime thread
    // still holds its copy after this function returns.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto replies = std::make_shared<std::atomic<int>>(0);
    bool handled = dispatch(ctx, name, std::move(args), [promise, replies](CommandResult r) {
      // Only the first reply sets the promise, since a second `set_value` would throw inside the
      // callback. Extra replies just raise the count that is checked below.
      if (replies->fetch_add(1) == 0) promise->set_value(std::move(r));
    });
    // Must come before the wait. No reply follows an unhandled name, and the local promise keeps
    // the shared state alive, so `get()` would block forever.
    if (!handled) return std::nullopt;
    auto result = promise->get_future().get();
    EXPECT_EQ(replies->load(), 1);
    return result;
  }

  Runtime runtime{2};
  AppState state;
  test::FakeApp app;
  AppContext ctx{state, app, runtime.executor()};
};

// The rejected names cover other letter case, a trailing space, a bare prefix, the empty string
// and a longer name. `dispatch` and `is_command` have to agree on each of them.
TEST_F(Dispatch, OnlyExactNamesAreCommands) {
  for (const char* name : {"Get_file_info", "GET_FILE_INFO", "get_file_info ", "get", "",
                           "get_file_info_extra_long_name", "save_state"}) {
    EXPECT_FALSE(call(name, json::object()).has_value()) << name;
    EXPECT_FALSE(is_command(name)) << name;
  }
  const char* all[] = {"get_download_state",
                       "save_download_state",
                       "get_file_info",
                       "read_dir_recursive",
                       "open_path",
                       "delete_download_file",
                       "hash_file",
                       "validate_file_for_upload",
                       "verify_download_file",
                       "download_file_resumable",
                       "start_download_transfer",
                       "pause_download",
                       "pause_all_downloads",
                       "open_upload_file",
                       "close_upload_file",
                       "upload_chunk_from_handle",
                       "upload_chunk_to_url",
                       "start_upload_transfer",
                       "pause_upload",
                       "pause_all_uploads",
                       "abort_upload"};
  // Only the lookup is tested here. Nothing is dispatched, so no command body runs with missing
  // arguments.
  for (const char* name : all) EXPECT_TRUE(is_command(name)) << name;
}

// Verify's re-hash: one read of the file, both digests and the size; a file that cannot be read
// is an error naming it.
TEST_F(Dispatch, HashFileAnswersTheDigestsOfTheFileOnDisk) {
  const auto file = app.dir() / "clip.mov";
  test::write_file(file, "abc");
  auto r = call("hash_file", {{"path", file.string()}});
  // `r` says the name was handled and `*r` that the command succeeded. The message reads `error()`
  // only in the failed case, because it must not be called on a result that holds a value.
  ASSERT_TRUE(r && *r) << (r && !*r ? r->error() : "");
  EXPECT_EQ(**r, (json{{"xxh64", "44bc2cf5ad770999"},
                       {"md5", "900150983cd24fb0d6963f7d28e17f72"},
                       {"size", 3}}));

  const auto gone = app.dir() / "gone.mov";
  auto missing = call("hash_file", {{"path", gone.string()}});
  ASSERT_TRUE(missing && !*missing);
  // The whole text is compared: a fixed prefix, the path, then the system's wording for ENOENT.
  EXPECT_EQ(missing->error(), "Cannot read file: " + gone.string() + ": No such file or directory");
}

// Each row names the key its error must mention. The rows cover a negative and a fractional
// number, absent keys, a number where a string belongs (`videoId` 5) and a string where a bool
// belongs (`overwrite` "yes").
TEST_F(Dispatch, ArgumentErrorsAreRepliedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"upload_chunk_to_url",
       {{"filePath", "/x"}, {"offset", -1}, {"length", 1}, {"uploadUrl", "http://h/"}},
       "offset"},
      {"upload_chunk_to_url",
       {{"filePath", "/x"}, {"offset", 1.5}, {"length", 1}, {"uploadUrl", "http://h/"}},
       "offset"},
      {"upload_chunk_from_handle", {{"handleId", "h"}, {"offset", 0}, {"length", 1}}, "uploadUrl"},
      {"download_file_resumable",
       {{"url", "http://h/"}, {"localPath", "/tmp/x"}, {"videoId", 5}},
       "videoId"},
      {"download_file_resumable",
       {{"url", "http://h/"}, {"localPath", "/tmp/x"}, {"videoId", "v"}, {"overwrite", "yes"}},
       "overwrite"},
      {"save_download_state", json::object(), "state"},
      {"abort_upload", {{"uploadId", "u"}, {"apiUrl", "http://h"}}, "sessionToken"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r.has_value()) << c.command;
    ASSERT_FALSE(r->has_value()) << c.command;
    EXPECT_THAT(r->error(), AllOf(HasSubstr(c.command), HasSubstr(c.key)));
  }
}

// Each row puts a NUL into one string argument, required or optional, and expects an error naming
// the command and that key. The file checks at the end then show that no body acted on a shortened
// string.
TEST_F(Dispatch, NoStringWithANulByteReachesACommandBody) {
  // The bytes before the NUL name a real file: a body that got the string would act on it.
  const auto kept = app.dir() / "a";
  test::write_file(kept, "keep me");
  // Read as a C string this is exactly the path of `kept`, which is what would make a delete or an
  // overwrite hit the real file.
  const std::string cut = kept.string() + std::string(1, '\0') + "b";
  // A loopback address, so a body that did run would not contact a remote host.
  const std::string nowhere = fmt::format("http://127.0.0.1:{}/x", test::unused_port());
  // In the rows, `nowhere + '\0'` appends one character and lengthens the string by one. Appending
  // the literal "\0" would add nothing, as it is read as an empty C string.
  struct Case {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {"download_file_resumable",
       {{"url", nowhere}, {"localPath", cut}, {"videoId", "v"}, {"overwrite", true}},
       "localPath"},
      {"download_file_resumable",
       {{"url", nowhere + std::string(1, '\0')},
        {"localPath", kept.string() + ".2"},
        {"videoId", "v"}},
       "url"},
      {"delete_download_file", {{"path", cut}}, "path"},
      {"open_upload_file", {{"filePath", cut}}, "filePath"},
      {"upload_chunk_to_url",
       {{"filePath", kept.string()}, {"offset", 0}, {"length", 1}, {"uploadUrl", nowhere + '\0'}},
       "uploadUrl"},
      {"upload_chunk_to_url",
       {{"filePath", kept.string()},
        {"offset", 0},
        {"length", 1},
        {"uploadUrl", nowhere},
        {"contentType", std::string("a") + '\0' + "b"}},
       "contentType"},
      {"abort_upload",
       {{"uploadId", "u"}, {"apiUrl", nowhere}, {"sessionToken", std::string("t") + '\0' + "x"}},
       "sessionToken"},
      {"validate_file_for_upload", {{"filePath", cut}}, "filePath"},
      {"verify_download_file",
       {{"localPath", kept.string()}, {"streamUrl", nowhere + '\0'}},
       "streamUrl"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r.has_value()) << c.command;
    ASSERT_FALSE(r->has_value()) << c.command << " " << c.key;
    EXPECT_THAT(r->error(),
                AllOf(HasSubstr(c.command), HasSubstr(c.key), HasSubstr("Invalid argument")));
  }
  // Unchanged content means neither the delete nor the overwriting download touched the file. The
  // missing ".2" file means the row with the bad `url` did not create its valid target either.
  EXPECT_EQ(test::read_file(kept), "keep me");
  EXPECT_FALSE(std::filesystem::exists(kept.string() + ".2"));
}

TEST_F(Dispatch, RepliesOutOfOrderAsTasksFinish) {
  // Many calls at once each get their own single reply.
  std::vector<std::future<CommandResult>> futures;
  // All 50 calls are issued before the first wait, so they can overlap on the two runtime threads.
  // Each callback owns its own promise, which lets replies arrive in any order without being mixed
  // up.
  for (int i = 0; i < 50; ++i) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    futures.push_back(promise->get_future());
    ASSERT_TRUE(dispatch(ctx, "start_upload_transfer", {{"transferId", std::to_string(i)}},
                         [promise](CommandResult r) { promise->set_value(std::move(r)); }));
  }
  // Only the arrival of a reply is checked, not whether it is a success. The limit turns a lost
  // reply into a test failure instead of a hang.
  for (auto& f : futures)
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The match is a plain, case-sensitive substring search and not a comparison of the host. That is
// why a label in the query string counts, while the same label in capitals does not. Either label
// is enough: the second row contains only the endpoint label.
TEST(StorageUrl, SearchesTheWholeTextForEitherLabel) {
  Settings s = builtin_settings();
  // Fixed labels keep the cases independent of the built-in deployment values.
  s.b2_host_suffix = "storage-host.example";
  s.b2_endpoint_label = "s3.region-007";
  struct Case {
    const char* url;
    bool b2;
  } cases[] = {
      {"https://bucket.storage-host.example/file?sig=1", true},
      {"https://s3.region-007.other.example/part", true},
      {"https://cdn.example.com/x?next=storage-host.example", true},
      {"https://cdn.example.com/x?host=STORAGE-HOST.EXAMPLE", false},
      {"https://s3.amazonaws.com/bucket/part", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_b2_url(c.url, s), c.b2) << c.url;
}

TEST(SettingsFile, OverridesOnlyTheDeploymentKeys) {
  test::TempDir dir;
  auto defaults = builtin_settings();
  // An absent file and an unparsable one are not errors; both leave the defaults in force.
  EXPECT_EQ(load_settings(dir / "absent.json").api_origin, defaults.api_origin);
  EXPECT_EQ(load_settings(dir.write("bad.json", "{not json")).api_origin, defaults.api_origin);
  // Keys are judged one by one. The two valid strings apply, `appId` is ignored because a file may
  // not change it, and the number given for `b2EndpointLabel` leaves just that setting at its
  // default.
  auto s = load_settings(dir.write(
      "settings.json",
      R"({"apiOrigin": "http://127.0.0.1:9", "b2HostSuffix": "h.example", "appId": "evil", "b2EndpointLabel": 5})"));
  EXPECT_EQ(s.api_origin, "http://127.0.0.1:9");
  EXPECT_EQ(s.b2_host_suffix, "h.example");
  EXPECT_EQ(s.b2_endpoint_label, defaults.b2_endpoint_label);
  EXPECT_EQ(s.app_id, "com.vantri.desktop");
  EXPECT_EQ(s.version, "1.0.3");
}

}  // namespace
}  // namespace vantri
