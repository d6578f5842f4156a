// Upload files opened once per upload run. A handle keeps the file and the size it had at open;
// chunks are read through it (chunk_source.cpp) until close_upload_file removes it. The answer of
// an open also names the file's identity (device and inode), so that the page can tell whether
// the handle reads the file it queued.
#include "core/transfer/upload_handles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/host/os/env.h"
#include "core/host/os/file_identity.h"
#include "core/host/unique_fd.h"
#include "core/transfer/chunk_source.h"

namespace vantri {

Task<CommandResult> open_upload_file(TransferContext ctx, std::string file_path) {
  os::Env& env = *ctx.state.env;
  if (!env.stat(file_path, true)) co_return fail(fmt::format("File not found: {}", file_path));
  auto opened = open_upload_source(env, file_path);
  if (!opened) {
    co_return fail(fmt::format("Cannot open file: {} \u2014 {}", file_path, opened.error()));
  }
  UniqueFd fd = std::move(*opened);
  auto info = env.fstat(fd.get());
  if (!info) {
    co_return fail(fmt::format("Cannot read file metadata: {}", os::errno_text(info.error())));
  }
  auto size = static_cast<std::uint64_t>(info->st_size);
  // The identity of the file the handle reads, which may differ from what the path named a moment
  // ago: the page compares it with the file it queued.
  std::string identity = os::file_identity(*info);
  auto number = ctx.state.next_upload_handle.fetch_add(1);
  std::string id = fmt::format("upload_handle_{}", number);
  {
    auto handles = co_await ctx.state.upload_handles.lock();
    handles->emplace(id, UploadFileHandle{std::make_shared<const UniqueFd>(std::move(fd)), size});
  }
  co_return nlohmann::json{{"handleId", id}, {"fileSize", size}, {"fileIdentity", identity}};
}

Task<CommandResult> close_upload_file(TransferContext ctx, std::string handle_id) {
  // A chunk still being sent holds its own reference to the file; the descriptor closes when the
  // last of them lets go.
  bool existed;
  {
    auto handles = co_await ctx.state.upload_handles.lock();
    existed = handles->erase(handle_id) > 0;
  }
  co_return nlohmann::json(existed);
}

}  // namespace vantri
