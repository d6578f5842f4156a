// Commands of the transfer engine that this build does not provide yet answer with a clear error.
#include "core/transfer/chunk_upload.h"
#include "core/transfer/download.h"
#include "core/transfer/download_registry.h"
#include "core/transfer/upload_handles.h"
#include "core/transfer/upload_registry.h"

namespace vantri {

namespace {
// Builds the failure shared by the commands below, for example "Command pause_upload is not
// available in this build yet". The name is plain text, so renaming a command means changing its
// string too.
CommandResult unavailable(const char* name) {
  return fail(std::string("Command ") + name + " is not available in this build yet");
}
}  // namespace

// The parameters are unnamed because nothing reads them. co_return makes each function a
// coroutine, so the caller gets the failure by awaiting the task, like any other command result.
Task<CommandResult> download_file_resumable(CommandContext, DownloadArgs) { co_return unavailable("download_file_resumable"); }
Task<CommandResult> start_download_transfer(CommandContext, std::string) { co_return unavailable("start_download_transfer"); }
// A failure rather than false, which could be read as "no such download is running".
Task<CommandResult> pause_download(CommandContext, std::string) { co_return unavailable("pause_download"); }
// Likewise a failure rather than a count of 0, which would look like a pause that found nothing to
// stop.
Task<CommandResult> pause_all_downloads(CommandContext) { co_return unavailable("pause_all_downloads"); }
Task<CommandResult> open_upload_file(CommandContext, std::string) { co_return unavailable("open_upload_file"); }
Task<CommandResult> close_upload_file(CommandContext, std::string) { co_return unavailable("close_upload_file"); }
Task<CommandResult> upload_chunk_from_handle(CommandContext, ChunkArgs) { co_return unavailable("upload_chunk_from_handle"); }
Task<CommandResult> upload_chunk_to_url(CommandContext, ChunkArgs) { co_return unavailable("upload_chunk_to_url"); }
Task<CommandResult> start_upload_transfer(CommandContext, std::string) { co_return unavailable("start_upload_transfer"); }
Task<CommandResult> pause_upload(CommandContext, std::string) { co_return unavailable("pause_upload"); }
Task<CommandResult> pause_all_uploads(CommandContext) { co_return unavailable("pause_all_uploads"); }
Task<CommandResult> abort_upload(CommandContext, std::string, std::string, std::string) { co_return unavailable("abort_upload"); }

}  // namespace vantri
