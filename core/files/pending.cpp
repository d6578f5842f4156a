// Commands of the file services that this build does not provide yet answer with a clear error.
#include "core/files/file_queries.h"
#include "core/files/file_validation.h"
#include "core/files/state_store.h"

namespace vantri {

namespace {
// Builds the failed result shared by the commands below, with the name placed inside the message:
// "get_file_info" gives "Command get_file_info is not available in this build yet". The name must
// be a non-null, NUL-terminated string.
CommandResult unavailable(const char* name) {
  return fail(std::string("Command ") + name + " is not available in this build yet");
}
}  // namespace

// These bodies are coroutines through co_return alone and await nothing. Their parameters are
// unnamed because no argument is looked at, so bad input gets the same answer as good. The literal
// repeats the function's name by hand, so renaming one means changing both.
Task<CommandResult> get_download_state(CommandContext) { co_return unavailable("get_download_state"); }
Task<CommandResult> save_download_state(CommandContext, nlohmann::json) { co_return unavailable("save_download_state"); }
Task<CommandResult> get_file_info(CommandContext, std::string) { co_return unavailable("get_file_info"); }
Task<CommandResult> read_dir_recursive(CommandContext, std::string) { co_return unavailable("read_dir_recursive"); }
Task<CommandResult> open_path(CommandContext, std::string) { co_return unavailable("open_path"); }
Task<CommandResult> delete_download_file(CommandContext, std::string) { co_return unavailable("delete_download_file"); }
Task<CommandResult> validate_file_for_upload(CommandContext, std::string, std::optional<std::uint64_t>) { co_return unavailable("validate_file_for_upload"); }
Task<CommandResult> verify_download_file(CommandContext, std::string, std::optional<std::string>) { co_return unavailable("verify_download_file"); }

}  // namespace vantri
