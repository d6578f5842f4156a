// The command table: one list per module, joined here. Adding a command touches its module's
// list; adding a module touches kModules below.
#include "core/commands/command_table.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/files/files_commands.h"
#include "core/transfer/transfer_commands.h"

namespace vantri {

namespace {

// One command of any module, bound to the part of AppState its module owns.
struct Entry {
  std::string_view name;
  std::span<const ArgDecl> args;
  Task<CommandResult> (*start)(const AppContext& ctx, ArgValues args, const void* def);
  const void* def;  // the module's CommandDef
};

template <class State, State AppState::*member>
void add_module(std::vector<Entry>& table, std::span<const CommandDef<State>> defs) {
  for (const CommandDef<State>& def : defs) {
    table.push_back(Entry{def.name, def.args,
                          [](const AppContext& ctx, ArgValues args, const void* d) {
                            const auto* own = static_cast<const CommandDef<State>*>(d);
                            return own->start(
                                CommandContext<State>{ctx.state.*member, ctx.app, ctx.executor},
                                std::move(args));
                          },
                          &def});
  }
}

const std::vector<Entry>& table() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> t;
    add_module<FilesState, &AppState::files>(t, files_commands());
    add_module<TransferState, &AppState::transfer>(t, transfer_commands());
    return t;
  }();
  return entries;
}

const Entry* find_command(std::string_view name) {
  const auto& t = table();
  auto it = std::ranges::find(t, name, &Entry::name);
  return it == t.end() ? nullptr : &*it;
}

// Runs the body and delivers its result; an escaping exception becomes the error string so the
// caller always gets exactly one answer.
Task<int> run_command(Task<CommandResult> body, std::shared_ptr<Reply> reply) {
  CommandResult result;
  try {
    result = co_await std::move(body);
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  (*reply)(std::move(result));
  co_return 0;
}

}  // namespace

bool is_command(std::string_view name) {
  return find_command(name) != nullptr;
}

bool dispatch(const AppContext& ctx, std::string_view name, nlohmann::json args, Reply reply) {
  const Entry* command = find_command(name);
  if (!command) return false;
  auto decoded = decode_args(command->name, command->args, args);
  if (!decoded) {
    reply(fail(std::move(decoded.error())));
    return true;
  }
  Task<CommandResult> body;
  try {
    body = command->start(ctx, std::move(*decoded), command->def);
  } catch (const std::exception& e) {
    // A starter that asks for an argument its command did not declare: a bug, reported as such.
    reply(fail(e.what()));
    return true;
  }
  spawn(ctx.executor, run_command(std::move(body), std::make_shared<Reply>(std::move(reply))));
  return true;
}

nlohmann::ordered_json describe_commands() {
  nlohmann::ordered_json commands = nlohmann::ordered_json::array();
  for (const Entry& e : table()) {
    nlohmann::ordered_json args = nlohmann::ordered_json::array();
    for (const ArgDecl& a : e.args) {
      nlohmann::ordered_json arg;
      arg["key"] = a.key;
      arg["type"] = arg_type_name(a.type);
      arg["optional"] = a.optional;
      args.push_back(std::move(arg));
    }
    nlohmann::ordered_json command;
    command["name"] = e.name;
    command["args"] = std::move(args);
    commands.push_back(std::move(command));
  }
  nlohmann::ordered_json out;
  out["commands"] = std::move(commands);
  return out;
}

}  // namespace vantri
