// The command table: the modules' lists joined, the description printed for the bridge's callers,
// and the promise that the description is exactly what the decoder enforces.
#include <future>
#include <memory>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/commands/command_table.h"
#include "core/files/files_commands.h"
#include "core/host/runtime.h"
#include "core/transfer/transfer_commands.h"
#include "tests/core/support/fake_app.h"

namespace vantri {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;

// A value of the described type, one that no body would take for a real file or URL.
json sample(const std::string& type) {
  if (type == "string") return "sample";
  if (type == "u64") return 1;
  if (type == "boolean") return false;
  return json::object();
}

json full_args(const json& described) {
  json args = json::object();
  for (const auto& a : described["args"]) args[a["key"].get<std::string>()] = sample(a["type"]);
  return args;
}

class Table : public ::testing::Test {
 protected:
  // Dispatches and waits for the single reply; nullopt when the name is not handled.
  std::optional<CommandResult> call(std::string_view name, json args) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    bool handled = dispatch(ctx, name, std::move(args),
                            [promise](CommandResult r) { promise->set_value(std::move(r)); });
    if (!handled) return std::nullopt;
    return promise->get_future().get();
  }

  Runtime runtime{2};
  AppState state;
  test::FakeApp app;
  AppContext ctx{state, app, runtime.executor()};
  json described = json::parse(describe_commands().dump());
};

TEST_F(Table, DescribesEveryCommandOnceWithTypedArguments) {
  std::set<std::string> names;
  for (const auto& c : described["commands"]) {
    const auto name = c["name"].get<std::string>();
    EXPECT_TRUE(names.insert(name).second) << name << " listed twice";
    EXPECT_TRUE(is_command(name)) << name;
    for (const auto& a : c["args"]) {
      EXPECT_THAT((std::set<std::string>{"string", "u64", "boolean", "any"}),
                  ::testing::Contains(a["type"].get<std::string>()))
          << name;
      EXPECT_TRUE(a["optional"].is_boolean()) << name;
    }
  }
  EXPECT_EQ(names.size(), files_commands().size() + transfer_commands().size());
  EXPECT_EQ(names.size(), 26u);
  // One entry in full, as the page's callers rely on it.
  for (const auto& c : described["commands"]) {
    if (c["name"] != "upload_chunk_to_url") continue;
    EXPECT_EQ(c["args"], json::parse(R"([
      {"key": "filePath", "type": "string", "optional": false},
      {"key": "offset", "type": "u64", "optional": false},
      {"key": "length", "type": "u64", "optional": false},
      {"key": "uploadUrl", "type": "string", "optional": false},
      {"key": "contentType", "type": "string", "optional": true},
      {"key": "transferId", "type": "string", "optional": true}])"));
  }
}

// For every command: leaving out any required argument, or sending it with the wrong type, is
// refused naming that key, before the body runs. So the description cannot promise less than the
// decoder asks, nor more.
TEST_F(Table, TheDecoderEnforcesExactlyTheDescription) {
  for (const auto& c : described["commands"]) {
    const auto name = c["name"].get<std::string>();
    const json full = full_args(c);
    for (const auto& a : c["args"]) {
      const auto key = a["key"].get<std::string>();
      json without = full;
      without.erase(key);
      json mistyped = full;
      mistyped[key] = a["type"] == "string" ? json(5) : json("5");
      if (a["type"] == "any") continue;  // any value is accepted
      auto r = call(name, mistyped);
      ASSERT_TRUE(r.has_value()) << name;
      ASSERT_FALSE(r->has_value()) << name << " accepted a mistyped " << key;
      EXPECT_THAT(r->error(), AllOf(HasSubstr(name), HasSubstr(key)));
      if (a["optional"]) continue;
      r = call(name, without);
      ASSERT_TRUE(r.has_value()) << name;
      ASSERT_FALSE(r->has_value()) << name << " ran without " << key;
      EXPECT_THAT(r->error(), AllOf(HasSubstr(name), HasSubstr(key)));
    }
  }
}

// Every starter takes only arguments its command declares, as the declared type; the bodies are
// built but never run.
template <class State>
void start_each(std::span<const CommandDef<State>> defs, State& state, AppHandle& app,
                Runtime& runtime) {
  for (const CommandDef<State>& def : defs) {
    json args = json::object();
    for (const ArgDecl& decl : def.args) {
      args[std::string(decl.key)] = sample(std::string(arg_type_name(decl.type)));
    }
    auto values = decode_args(def.name, def.args, args);
    ASSERT_TRUE(values) << def.name << ": " << values.error();
    EXPECT_NO_THROW(
        (void)def.start(CommandContext<State>{state, app, runtime.executor()}, std::move(*values)))
        << def.name;
  }
}

TEST_F(Table, EveryStarterTakesOnlyDeclaredArguments) {
  start_each(files_commands(), state.files, app, runtime);
  start_each(transfer_commands(), state.transfer, app, runtime);
}

TEST_F(Table, OptionalArgumentsTakeNullAsNotGiven) {
  // A pause request that stands refuses the download before anything touches the disk.
  auto paused = call("pause_download", {{"videoId", "v"}});
  ASSERT_TRUE(paused && *paused);
  auto r = call("download_file_resumable", {{"url", "http://127.0.0.1:9/x"},
                                            {"localPath", (app.dir() / "x").string()},
                                            {"videoId", "v"},
                                            {"overwrite", nullptr}});
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value()) << r->error();
  EXPECT_EQ((**r)["status"], "paused");
}

}  // namespace
}  // namespace vantri
