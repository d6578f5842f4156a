// How a module declares its commands for the command table, and what a command body is given.
//
// A module (file services, transfer engine) lists its commands as CommandDefs over its own state:
// the name, the arguments in decoding order with their JSON types, and a starter that turns the
// decoded values into the body's task. The command table above the modules joins these lists;
// the same ArgDecls drive the decoding and the printed description of the bridge, so the two
// cannot disagree.
//
//   constexpr ArgDecl kPath[] = {{"path", ArgType::string}};
//   CommandDef<FilesState>{"get_file_info", kPath, [](auto ctx, ArgValues a) {
//     return get_file_info(ctx, a.str("path"));
//   }};
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "core/host/app_handle.h"
#include "core/host/async.h"
#include "core/host/result.h"

namespace vantri {

// What a command body is given: the state of its module, the running application and the
// runtime's executor for tasks it spawns. All three outlive every command.
template <class State>
struct CommandContext {
  State& state;
  AppHandle& app;
  asio::any_io_executor executor;
};

// The JSON types of command arguments.
enum class ArgType {
  string,   // a JSON string
  u64,      // a JSON number that is a non-negative integer within 64 bits
  boolean,  // true or false
  any,      // any JSON value, passed through untouched
};

// The name of an argument type as the bridge's description prints it.
std::string_view arg_type_name(ArgType type);

struct ArgDecl {
  std::string_view key;
  ArgType type;
  // null and a missing key both mean "not given".
  bool optional = false;
};

// The decoded arguments of one call, by key. Each value is taken once by the starter; asking for
// a key the command did not declare, or as another type, is a programmer error and throws.
class ArgValues {
 public:
  using Value = std::variant<std::monostate, std::string, std::uint64_t, bool, nlohmann::json>;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  std::string str(std::string_view key);
  std::optional<std::string> opt_str(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::optional<std::uint64_t> opt_u64(std::string_view key);
  std::optional<bool> opt_bool(std::string_view key);
  nlohmann::json any(std::string_view key);

 private:
  Value& find(std::string_view key);
  std::vector<std::pair<std::string_view, Value>> values_;
};

// Decodes `args` for `command` in the order of `decls`. The first missing or mistyped argument
// ends decoding with an error naming the command and the key; keys not in `decls` are ignored.
Result<ArgValues> decode_args(std::string_view command, std::span<const ArgDecl> decls,
                              const nlohmann::json& args);

template <class State>
struct CommandDef {
  std::string_view name;
  std::span<const ArgDecl> args;
  // Starts the body with the decoded values; the dispatcher runs the task.
  Task<CommandResult> (*start)(CommandContext<State> ctx, ArgValues args);
};

}  // namespace vantri
