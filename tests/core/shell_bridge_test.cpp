// The bridge's wire format and its routing: the secret check, reply encoding, the injected
// script's configuration, and how each kind of call is routed (core command, session token,
// platform operation with its permission check, automation-only queries, unknown names).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/commands/app_state.h"
#include "core/host/json_nesting.h"
#include "core/host/runtime.h"
#include "core/shell/bridge_protocol.h"
#include "core/shell/bridge_router.h"
#include "core/shell/permissions.h"
#include "tests/core/support/fake_app.h"
#include "tests/core/support/temp_dir.h"

namespace vantri::shell {
namespace {

using nlohmann::json;

// Follows a call from the page through the bridge: a long message is joined from its parts,
// decoded if it carries the secret, routed by name, and answered as a JSON reply. The first tests
// take the protocol functions one at a time, including the script that gives the page its secret
// and settings. The routing tests send calls through a real BridgeRouter to a fake platform that
// logs what reaches it, so a refused call can be shown to have had no effect. This secret is
// shared by the protocol tests; it must not end in '0', because one of them changes its last
// character to that.
constexpr std::string_view kSecret =
    "5f1d3c0a9b8e7f6a5f1d3c0a9b8e7f6a5f1d3c0a9b8e7f6a5f1d3c0a9b8e7f6a";

TEST(ShellBridgeSecret, IsFreshAndLongAtEachLaunch) {
  auto a = make_bridge_secret();
  auto b = make_bridge_secret();
  // Both results are dereferenced below, so a failure to make either one has to end the test here.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ShellBridgeDecode, AcceptsOnlyCallsThatCarryTheSecret) {
  const std::string good =
      json{{"secret", kSecret}, {"cmd", "get_file_info"}, {"args", {{"path", "/a"}}}}.dump();
  auto call = decode_call(good, kSecret);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->name, "get_file_info");
  EXPECT_EQ(call->args, (json{{"path", "/a"}}));

  std::string wrong_last(kSecret);
  wrong_last.back() = '0';
  // The secret is in turn absent, empty, wrong only in its last character, right but one character
  // too long, and of the wrong type; then come messages that are not a JSON object at all. The
  // near misses show that neither a matching prefix nor a matching length is enough.
  const std::vector<std::string> refused = {
      json{{"cmd", "get_file_info"}}.dump(),
      json{{"secret", ""}, {"cmd", "get_file_info"}}.dump(),
      json{{"secret", wrong_last}, {"cmd", "get_file_info"}}.dump(),
      json{{"secret", std::string(kSecret) + "0"}, {"cmd", "get_file_info"}}.dump(),
      json{{"secret", 1234}, {"cmd", "get_file_info"}}.dump(),
      "not json",
      "[1, 2]",
      "",
  };
  for (const auto& message : refused) {
    auto r = decode_call(message, kSecret);
    ASSERT_FALSE(r) << message;
    // Unparsable text gets the same prefix as a wrong secret, so the two are not told apart by it.
    EXPECT_TRUE(r.error().starts_with("Not allowed:")) << message;
  }
  // A shell that has no secret accepts nothing, not even a call with an empty one.
  EXPECT_FALSE(decode_call(json{{"secret", ""}, {"cmd", "x"}}.dump(), ""));
}

TEST(ShellMessageParts, PutsALongCallBackTogetherInOrder) {
  MessageParts parts;
  const std::string call = json{{"secret", kSecret},
                                {"cmd", "save_download_state"},
                                {"args", {{"state", std::string(1000, 'x')}}}}
                               .dump();
  const std::size_t n = 3;
  // The extra one makes up for the remainder that integer division drops, so three parts always
  // cover the call. Here 1,125 characters are cut into 376, 376 and 373.
  const std::size_t size = call.size() / n + 1;
  for (std::size_t i = 0; i < n; ++i) {
    auto r = parts.add(fmt::format("#part 1z {} {}\n{}", i, n, call.substr(i * size, size)));
    ASSERT_TRUE(r) << r.error();
    // There are two layers to the result: the outer one says whether the part was accepted, the
    // inner one stays empty until the last part arrives and then holds the whole text.
    if (i + 1 < n) {
      EXPECT_FALSE(*r);
    } else {
      ASSERT_TRUE(*r);
      EXPECT_EQ(**r, call);
      EXPECT_TRUE(decode_call(**r, kSecret));
    }
  }
  // Two calls in assembly at once keep apart; a call starting again replaces its earlier parts.
  ASSERT_TRUE(parts.add("#part a 0 2\nAB"));
  ASSERT_TRUE(parts.add("#part b 0 2\nxy"));
  // Index 0 for an id already in assembly starts it afresh: "AB" is thrown away, so the end result
  // is "abc" and not "ABabc".
  ASSERT_TRUE(parts.add("#part a 0 2\nab"));
  EXPECT_EQ(**parts.add("#part b 1 2\nz"), "xyz");
  EXPECT_EQ(**parts.add("#part a 1 2\nc"), "abc");
}

TEST(ShellMessageParts, RefusesPartsOutOfOrderMalformedOrBeyondItsBounds) {
  MessageParts parts;
  ASSERT_TRUE(parts.add("#part a 0 3\nA"));
  // The order matters for the first two entries: they depend on call `a` begun above, which the
  // skipped index removes. The `q` entries need no earlier state, and none of them may open a
  // call.
  const std::vector<std::string> refused = {
      "#part a 2 3\nC",    // a part skipped: the call is dropped
      "#part a 1 3\nB",    // ...so its next part has nothing to follow
      "#part q 1 2\nB",    // no first part
      "#part q 0 1\nB",    // a call of one part is posted whole
      "#part q 2 2\nB",    // index beyond the count
      "#part Q 0 2\nB",    // capitals are not part of an id
      "#part q 0 2 9\nB",  // a field too many
      "#part q 0 x\nB",    // not a number
      "#part q 0 2",       // no newline
      "#part  0 2\nB",     // no id
  };
  for (const auto& message : refused) {
    auto r = parts.add(message);
    ASSERT_FALSE(r) << message;
    EXPECT_TRUE(r.error().starts_with("Invalid message part: ")) << message;
  }
  // Four unfinished calls fill the room. A fifth is refused rather than pushing out an older one,
  // and `c4` can still be completed after that refusal.
  for (const char* id : {"c1", "c2", "c3", "c4"})
    ASSERT_TRUE(parts.add(fmt::format("#part {} 0 2\n.", id)));
  EXPECT_EQ(parts.add("#part c5 0 2\n.").error(),
            "Invalid message part: too many calls in parts at once");
  EXPECT_EQ(**parts.add("#part c4 1 2\n!"), ".!");
  // Completing `c4` gave its place back, so the call that was just turned away is now accepted.
  EXPECT_TRUE(parts.add("#part c5 0 2\n."));
}

TEST(ShellBridgeDecode, NeedsACommandNameAndTreatsMissingArgsAsNull) {
  auto no_args =
      decode_call(json{{"secret", kSecret}, {"cmd", "pause_all_uploads"}}.dump(), kSecret);
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_null());
  // The secret is right in both messages, so what is refused here is the absent name and then the
  // name that is a number.
  EXPECT_FALSE(decode_call(json{{"secret", kSecret}}.dump(), kSecret));
  EXPECT_FALSE(decode_call(json{{"secret", kSecret}, {"cmd", 7}}.dump(), kSecret));
}

TEST(ShellBridgeDecode, RefusesCallsNestedDeeperThanAStoredStateCanBe) {
  // The message is put together as text, so no json value of 90,000 levels has to be built just to
  // send one. Doubled braces are fmt's escape for single ones.
  auto message = [](const std::string& state) {
    return fmt::format(R"({{"secret":"{}","cmd":"save_download_state","args":{{"state":{}}}}})",
                       kSecret, state);
  };
  // A depth of 2 gives "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };

  // The deepest state the store keeps still travels, with its two levels of envelope.
  auto deepest = decode_call(message(nested(kMaxJsonNesting)), kSecret);
  ASSERT_TRUE(deepest) << deepest.error();
  const json copy = deepest->args;  // copying recursed once per level
  EXPECT_EQ(copy, deepest->args);

  // Brackets inside strings are text, not nesting.
  const std::string text = "\"\\\"" + std::string(5000, '[') + "\"";
  // The string opens with an escaped quote. A depth count that overlooked the backslash would
  // think the string had ended there and take the 5,000 brackets after it for nesting, far above
  // the limit.
  auto quoted = decode_call(message(text), kSecret);
  ASSERT_TRUE(quoted) << quoted.error();

  // The outer object and `args` add two levels to the state's own, which is how the limit in the
  // message comes to 1002. The first depth is one too many; the second must end in the same plain
  // error and not in an exhausted stack.
  for (int depth : {kMaxJsonNesting + 1, 90'000}) {
    auto r = decode_call(message(nested(depth)), kSecret);
    ASSERT_FALSE(r) << depth;
    EXPECT_EQ(r.error(), "Invalid bridge call: nested deeper than 1002 levels");
  }
}

TEST(ShellBridgeReply, IsOkOrAPlainErrorString) {
  EXPECT_EQ(json::parse(encode_reply(json{{"name", "a"}})), (json{{"ok", {{"name", "a"}}}}));
  // A command with nothing to return still sends the "ok" key, with null under it, so success is
  // told by the key and not by its value.
  EXPECT_EQ(json::parse(encode_reply(json(nullptr))), (json{{"ok", nullptr}}));
  EXPECT_EQ(json::parse(encode_reply(fail("Cannot read file: x"))),
            (json{{"error", "Cannot read file: x"}}));
  // Invalid UTF-8 from the system never breaks the reply.
  EXPECT_FALSE(json::parse(encode_reply(fail("bad \xff byte")), nullptr, false).is_discarded());
}

TEST(ShellBridgeScript, CarriesTheSecretAndConfigurationAsJsonLiterals) {
  // The web name holds what could end a string or a script element early: quotes, a closing script
  // tag and the U+2028 line separator.
  const BridgeConfig config{"http://127.0.0.1:9/",
                            "We \"quote\" </script> \u2028",
                            "com.vantri.desktop",
                            "Vantri",
                            "1.0.3",
                            "storage.example",
                            "s3.region-9"};
  const std::string script = bridge_script(config, kSecret, "vantri");
  // This works only because no value in this configuration contains an '@'; one left in the script
  // must then belong to an unfilled placeholder.
  EXPECT_EQ(script.find('@'), std::string::npos) << "every placeholder is replaced";
  EXPECT_NE(script.find(json(std::string(kSecret)).dump()), std::string::npos);
  // The configuration object is exactly the JSON of the effective settings: the value of the
  // last "config" key, in the set-up that ends the script.
  const std::string marker = "config: ";
  auto at = script.rfind(marker);
  ASSERT_NE(at, std::string::npos);
  std::istringstream rest(script.substr(at + marker.size()));
  json parsed;
  rest >> parsed;  // the one JSON value there, not the text after it
  // The whole object is compared, so a missing, extra or renamed key fails as well as a wrong
  // value.
  EXPECT_EQ(parsed, (json{{"apiOrigin", "http://127.0.0.1:9/"},
                          {"webName", config.web_name},
                          {"appId", "com.vantri.desktop"},
                          {"productName", "Vantri"},
                          {"version", "1.0.3"},
                          {"b2HostSuffix", "storage.example"},
                          {"b2EndpointLabel", "s3.region-9"}}));
}

TEST(ShellBridgeScript, FillsEachPlaceholderOnceAndNeverInsideAValue) {
  // Settings come from a file the user may edit; text in any value that looks like a placeholder
  // is text, and the placeholders after it are still filled.
  BridgeConfig config;
  config.api_origin = "http://@SECRET@/";
  config.web_name = "@PART_CHARS@ @HANDLER@ @";
  // Filling placeholders by searching the finished text again and again would put the real secret
  // into the origin and the settings into the handler's name. The values must come out as written,
  // while the script's own secret field is still filled.
  const std::string script = bridge_script(config, kSecret, "h@CONFIG@");
  EXPECT_NE(script.find(R"("apiOrigin":"http://@SECRET@/")"), std::string::npos);
  EXPECT_NE(script.find(R"("webName":"@PART_CHARS@ @HANDLER@ @")"), std::string::npos);
  EXPECT_NE(script.find(fmt::format("secret: \"{}\"", kSecret)), std::string::npos);
  EXPECT_NE(script.find(R"(handler: "h@CONFIG@")"), std::string::npos);
  // The page cuts a long call at the length the core expects.
  EXPECT_NE(script.find(fmt::format("partChars: {},", kMessagePartChars)), std::string::npos);
}

// ---- routing ----

class FakePlatform final : public Platform {
 public:
  // A log in order of arrival. Some entries carry an argument, such as "notify batch-7", so
  // comparing the list checks both the sequence and what was passed.
  std::vector<std::string> calls;
  MessageOptions last_message;
  OpenDialogOptions last_open;

  // `done` runs before this returns, so the router has to cope with an answer that arrives while
  // it is still making the call.
  void choose_open(const OpenDialogOptions& o, Done done) override {
    calls.push_back("choose_open");
    last_open = o;
    done(json::array({"/a", "/b"}));
  }
  void choose_save(const SaveDialogOptions&, Done done) override {
    calls.push_back("choose_save");
    done(nullptr);
  }
  void show_message(const MessageOptions& o, Done done) override {
    calls.push_back("show_message");
    last_message = o;
    done(true);
  }
  void open_url(const std::string& url, Done done) override {
    calls.push_back("open_url " + url);
    done(nullptr);
  }
  // An empty optional means that the platform does not know the query; the router turns it into
  // "Command ... not found". Queries are not logged in `calls`.
  std::optional<json> window_query(std::string_view op) override {
    if (op == "window.title") return json("Vantri");
    if (answer_every_query) return json(std::string(op));
    return std::nullopt;
  }
  // When set, each query other than the title is answered with its own name, which shows in the
  // reply that the query came through here.
  bool answer_every_query = false;
  void close_window() override { calls.push_back("close"); }
  void destroy_window() override { calls.push_back("destroy"); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  // The call is logged whether or not anything would be shown; the return value is false while the
  // window has the focus.
  bool send_notification(const DesktopNotification& n) override {
    calls.push_back("notify " + n.id);
    last_notification = n;
    return !window_focused;
  }
  DesktopNotification last_notification;
  bool window_focused = false;
  void set_listened(std::string_view event, bool listened) override {
    calls.push_back(std::string(listened ? "listen " : "unlisten ") + std::string(event));
  }
  // This and the next query leave no entry in `calls`, unlike request_close.
  json opened_urls() const override { return json::array({"https://x.example"}); }
  json refused_downloads() const override { return json::array({"vantri://app/x"}); }
  void request_close() override { calls.push_back("request_close"); }
};

class ShellRouter : public ::testing::Test {
 protected:
  // Routes one call and waits for its answer. A new router is made each time, so whatever lasts
  // from one call to the next, such as a session token, is held by the fixture's members and not
  // by the router.
  Result<json> call(std::string_view name, json args = nullptr, bool automation = false,
                    std::optional<std::filesystem::path> chooser = std::nullopt) {
    BridgeRouter router(CommandContext{state_, app_, runtime_.executor()}, platform_, tokens_,
                        "main", automation, std::move(chooser));
    // The answer may come from another thread, so it travels through a promise. The callback
    // refers to this local variable, and the method must therefore not return before the answer
    // has been set.
    std::promise<Result<json>> answer;
    auto future = answer.get_future();
    router.route(name, std::move(args),
                 [&answer](CommandResult r) mutable { answer.set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    return future.get();
  }

  // This body runs before the members are destroyed. Left to themselves they would go in reverse
  // order, `runtime_` before `state_`, and file threads still at work could hand results to a
  // runtime that is gone.
  ~ShellRouter() override {
    // The application's own order at exit: the runtime stops, the file threads finish handing
    // their results back, and only then does the runtime go.
    runtime_.stop();
    state_.files.blocking.join();
  }

  // Declared first because `app_` and `tokens_` take paths inside it; it is also destroyed last,
  // after everything that uses those paths.
  test::TempDir dir_;
  test::FakeApp app_{dir_.path()};
  AppState state_;
  Runtime runtime_{2};
  FakePlatform platform_;
  // The token file lies in the test's own directory, so the token test can count on finding none
  // at the start.
  SessionTokens tokens_{nullptr, std::make_unique<FileSecretStore>(dir_ / "session-token")};
};

TEST_F(ShellRouter, CoreCommandsGoToTheDispatcher) {
  auto file = dir_.write("clip.mov", "0123456789");
  // The unknown `extra` argument is ignored, not refused.
  auto info = call("get_file_info", {{"path", file.string()}, {"extra", 1}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->at("size"), 10);
  EXPECT_EQ(info->at("name"), "clip.mov");
  EXPECT_TRUE(platform_.calls.empty());
}

TEST_F(ShellRouter, UnknownNamesAreNotFound) {
  // The names differ in kind: unknown, known but in the wrong case, a bare prefix without an
  // operation, and empty. None has a dot; the dotted name below gets the permission error instead.
  for (const char* name : {"no_such_command", "Get_File_Info", "window", ""}) {
    auto r = call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
  // A platform name that nothing handles is not granted either.
  EXPECT_EQ(call("fs.exists", {{"path", "/"}}).error(),
            "Not allowed: fs.exists is not granted to window main");
}

TEST_F(ShellRouter, EveryGrantedOperationReachesAHandler) {
  // The window queries are the backend's to answer (checked in the real window end to end);
  // here the platform answers each, so only the router's own routing is under test.
  platform_.answer_every_query = true;
  // One set of arguments serves every operation. Some may still refuse it for lack of a key of
  // their own, which is why the loop objects only to the "not found" error.
  const json args = {
      {"event", "window-close-requested"}, {"url", "https://example.com"}, {"message", "m"}};
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(granted_operations("main").empty());
  for (std::string_view op : granted_operations("main")) {
    auto r = call(op, args);
    if (!r) {
      EXPECT_NE(r.error(), "Command " + std::string(op) + " not found") << op;
    }
  }
  EXPECT_EQ(call("window.is_focused").value(), "window.is_focused");
}

TEST_F(ShellRouter, RefusedOperationsNeverReachThePlatform) {
  // "Shell.open" differs from a granted name only in its capital, so permission is matched by
  // exact case. The URL passed is an acceptable one, so it cannot be the cause of the refusal.
  for (const char* name : {"fs.read_file", "window.set_title", "shell.execute", "Shell.open"}) {
    auto r = call(name, {{"url", "https://example.com"}});
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().starts_with(std::string("Not allowed: ") + name)) << r.error();
  }
  EXPECT_TRUE(platform_.calls.empty());
}

TEST_F(ShellRouter, ShellOpenChecksTheUrlBeforeThePlatformSeesIt) {
  EXPECT_TRUE(call("shell.open", {{"url", "https://example.com/x"}}));
  // shell.open itself is granted, so this refusal comes from the check of the URL's scheme, though
  // it begins with the same words as a permission error.
  auto refused = call("shell.open", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Not allowed:"));
  auto missing = call("shell.open", json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("url"), std::string::npos);
  // Three calls were made and one entry is logged: the refused URL and the missing one were
  // stopped in the router.
  EXPECT_EQ(platform_.calls, (std::vector<std::string>{"open_url https://example.com/x"}));
}

TEST_F(ShellRouter, DialogsDecodeTheirOptions) {
  auto files = call("dialog.open", {{"multiple", true}, {"title", "Upload"}});
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, json::array({"/a", "/b"}));
  EXPECT_TRUE(platform_.last_open.multiple);
  // The call left `directory` out, so this checks the default.
  EXPECT_FALSE(platform_.last_open.directory);
  EXPECT_EQ(platform_.last_open.title, "Upload");

  auto ok = call("dialog.message", {{"title", "Quit?"},
                                    {"message", "Transfers are running"},
                                    {"kind", "warning"},
                                    {"okLabel", "Quit"},
                                    {"cancelLabel", "Stay"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, true);
  EXPECT_EQ(platform_.last_message.kind, MessageKind::warning);
  EXPECT_EQ(platform_.last_message.ok_label, "Quit");
  EXPECT_EQ(platform_.last_message.cancel_label, "Stay");

  // An unknown kind, a missing message and a string where a boolean belongs are each refused; none
  // falls back to a default.
  EXPECT_FALSE(call("dialog.message", {{"message", "x"}, {"kind", "fatal"}}));
  EXPECT_FALSE(call("dialog.message", {{"title", "no message"}}));
  EXPECT_FALSE(call("dialog.open", {{"multiple", "yes"}}));
}

TEST_F(ShellRouter, WindowOperationsAndEventSubscriptions) {
  EXPECT_EQ(*call("window.title"), "Vantri");
  // This query is granted, but the fake gives no answer to it, so the error is "not found" and not
  // "Not allowed".
  EXPECT_EQ(call("window.is_focused").error(), "Command window.is_focused not found");
  EXPECT_TRUE(call("event.listen", {{"event", "window-close-requested"}}));
  EXPECT_TRUE(call("event.unlisten", {{"event", "window-close-requested"}}));
  EXPECT_TRUE(call("window.close"));
  EXPECT_TRUE(call("window.destroy"));
  EXPECT_EQ(*call("window.start_dragging"), nullptr);
  EXPECT_EQ(*call("window.toggle_maximize"), nullptr);
  // The title and focus queries do not appear, since the fake logs only actions.
  EXPECT_EQ(platform_.calls, (std::vector<std::string>{
                                 "listen window-close-requested", "unlisten window-close-requested",
                                 "close", "destroy", "start_dragging", "toggle_maximize"}));
}

TEST_F(ShellRouter, NotificationsDecodeTheirArgumentsAndSayWhetherOneWasSent) {
  EXPECT_EQ(*call("notification.send", {{"id", "batch-7"},
                                        {"title", "Downloads finished"},
                                        {"body", "3 videos in Footage"},
                                        {"tab", "downloads"}}),
            true);
  EXPECT_EQ(platform_.last_notification.title, "Downloads finished");
  EXPECT_EQ(platform_.last_notification.body, "3 videos in Footage");
  EXPECT_EQ(platform_.last_notification.tab, "downloads");

  // The window has the focus: nothing is shown, and the page learns so.
  platform_.window_focused = true;
  // Only `id` and `title` are required. The fake still holds the values of batch-7, so an empty
  // body and no tab prove that the new notification replaced them. An explicit null tab counts as
  // none in the call after this.
  EXPECT_EQ(*call("notification.send", {{"id", "batch-8"}, {"title", "Upload failed"}}), false);
  EXPECT_EQ(platform_.last_notification.body, "");
  EXPECT_EQ(platform_.last_notification.tab, std::nullopt);
  EXPECT_EQ(*call("notification.send", {{"id", "b"}, {"title", "t"}, {"tab", nullptr}}), false);
  EXPECT_EQ(platform_.last_notification.tab, std::nullopt);

  // Argument errors name the key and never reach the desktop.
  struct Bad {
    json args;
    const char* key;
  };
  // In order: no id, an empty id, no title, a title that is a number, a tab that is a number. So
  // an empty id is as bad as a missing one, and `tab` may be null but not of another type.
  for (const Bad& bad : {Bad{{{"title", "t"}}, "id"}, Bad{{{"id", ""}, {"title", "t"}}, "id"},
                         Bad{{{"id", "x"}}, "title"}, Bad{{{"id", "x"}, {"title", 3}}, "title"},
                         Bad{{{"id", "x"}, {"title", "t"}, {"tab", 1}}, "tab"}}) {
    auto r = call("notification.send", bad.args);
    ASSERT_FALSE(r) << bad.args;
    EXPECT_NE(r.error().find(std::string("`") + bad.key + "`"), std::string::npos) << r.error();
  }
  EXPECT_EQ(platform_.calls,
            (std::vector<std::string>{"notify batch-7", "notify batch-8", "notify b"}));
}

TEST_F(ShellRouter, UnderADriverTheChoosersAnswerFromTheAnswerFileReadAtEachCall) {
  const auto answers = dir_ / "chooser.json";
  // Sends each call in automation mode with the answer file, the two conditions that together
  // replace the real chooser.
  auto choose = [&](std::string_view op, json args) { return call(op, args, true, answers); };

  test::write_file(answers, R"({"paths": ["/data/a.mov", "/data/b b.mov"]})");
  EXPECT_EQ(*choose("dialog.open", {{"multiple", true}}),
            json::array({"/data/a.mov", "/data/b b.mov"}));
  // The file still lists two paths. Without `multiple` the reply is the first one as a plain
  // string, not an array of one.
  EXPECT_EQ(*choose("dialog.open", json::object()), "/data/a.mov");
  EXPECT_EQ(*choose("dialog.open", {{"directory", true}}), "/data/a.mov");
  // A save takes the first listed path too; the suggested `defaultPath` has no influence on the
  // answer.
  EXPECT_EQ(*choose("dialog.save", {{"defaultPath", "/x/y.mov"}}), "/data/a.mov");

  // The next answer is whatever the file says now.
  test::write_file(answers, R"({"cancel": true})");
  EXPECT_EQ(*choose("dialog.open", {{"multiple", true}}), nullptr);
  EXPECT_EQ(*choose("dialog.open", {{"directory", true}}), nullptr);
  EXPECT_EQ(*choose("dialog.save", json::object()), nullptr);

  test::write_file(answers, R"({"paths": []})");
  // An empty list stays an empty array for a multiple choice, but a single choice has no first
  // path to give and answers null, just as a cancel does.
  EXPECT_EQ(*choose("dialog.open", {{"multiple", true}}), json::array());
  EXPECT_EQ(*choose("dialog.open", json::object()), nullptr);

  // A broken setup fails the call and names the file, rather than looking like a cancel.
  for (const char* broken : {"not json", "[1]", R"({"paths": "/a"})", R"({"paths": [1]})",
                             R"({"cancel": false})", "{}"}) {
    // The last two texts are valid JSON objects but hold neither a list of paths nor a true
    // `cancel`, so they count as broken and not as a cancel.
    test::write_file(answers, broken);
    auto r = choose("dialog.open", json::object());
    ASSERT_FALSE(r) << broken;
    EXPECT_NE(r.error().find(answers.string()), std::string::npos) << r.error();
  }
  auto missing = call("dialog.open", json::object(), true, dir_ / "nowhere.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nowhere.json"), std::string::npos) << missing.error();
  // Argument errors still come first.
  EXPECT_FALSE(choose("dialog.open", {{"multiple", "yes"}}));
  EXPECT_TRUE(platform_.calls.empty());
}

TEST_F(ShellRouter, TheRealChooserOpensOutsideAutomationOrWithoutAnAnswerFile) {
  // The file says cancel, which would give null. The paths that come back from dialog.open below
  // can therefore only be the fake platform's.
  const auto answers = dir_.write("chooser.json", R"({"cancel": true})");
  EXPECT_EQ(*call("dialog.open", {{"multiple", true}}, false, answers), json::array({"/a", "/b"}));
  EXPECT_EQ(*call("dialog.open", {{"multiple", true}}, true), json::array({"/a", "/b"}));
  // Here the reply proves nothing, because the fake's save chooser also answers null. The
  // "choose_save" entry in the log is what shows that the platform was asked.
  EXPECT_EQ(*call("dialog.save", json::object(), false, answers), nullptr);
  EXPECT_EQ(platform_.calls,
            (std::vector<std::string>{"choose_open", "choose_open", "choose_save"}));
}

TEST_F(ShellRouter, AutomationQueriesExistOnlyUnderADriver) {
  // Outside automation mode they are platform operations like any other, and not granted.
  EXPECT_TRUE(call("automation.opened_urls").error().starts_with("Not allowed:"));
  EXPECT_TRUE(call("automation.request_close").error().starts_with("Not allowed:"));
  EXPECT_TRUE(call("automation.refused_downloads").error().starts_with("Not allowed:"));
  EXPECT_EQ(*call("automation.refused_downloads", nullptr, true), json::array({"vantri://app/x"}));
  EXPECT_EQ(*call("automation.opened_urls", nullptr, true), json::array({"https://x.example"}));
  EXPECT_TRUE(call("automation.request_close", nullptr, true));
  // One entry for two attempts: the refused request_close never got as far as the platform.
  EXPECT_EQ(platform_.calls, (std::vector<std::string>{"request_close"}));
}

TEST_F(ShellRouter, SessionTokenOperations) {
  EXPECT_EQ(*call("load_session_token"), nullptr);
  // Both a missing token and one that is not a string are refused, before anything valid has been
  // stored.
  EXPECT_FALSE(call("store_session_token", json::object()));
  EXPECT_FALSE(call("store_session_token", {{"token", 5}}));
  EXPECT_EQ(*call("store_session_token", {{"token", "tok-1"}}), nullptr);
  // The router that stored the token is gone by now; this call's new router finds it through the
  // shared `tokens_`.
  EXPECT_EQ(*call("load_session_token"), "tok-1");
  EXPECT_EQ(*call("clear_session_token"), nullptr);
  // After clearing, loading succeeds with null again, the same answer as before any token was
  // stored.
  EXPECT_EQ(*call("load_session_token"), nullptr);
}

}  // namespace
}  // namespace vantri::shell
