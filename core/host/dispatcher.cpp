// The command table: each entry decodes its arguments in table order and starts the body.
#include "core/host/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/files/file_queries.h"
#include "core/files/file_validation.h"
#include "core/files/state_store.h"
#include "core/host/args.h"
#include "core/transfer/chunk_upload.h"
#include "core/transfer/download.h"
#include "core/transfer/download_registry.h"
#include "core/transfer/upload_handles.h"
#include "core/transfer/upload_registry.h"

namespace vantri {

namespace {

// Decodes the arguments; on success gives the body's task, otherwise the decoding error.
using Starter = Result<Task<CommandResult>> (*)(const CommandContext&, const Args&);

// One row of the table. Both members can be compile-time constants, a view of a literal and a
// plain function pointer, so the table is built without any start-up code.
struct Command {
  // The exact text a caller must send. It is also handed to the argument decoder, and as a view of
  // a string literal it stays valid for the whole process.
  std::string_view name;
  // Must be a lambda without captures, since only those convert to a function pointer; whatever a
  // body needs has to come from the context or the arguments.
  Starter start;
};

// Unwraps one decoded argument or returns its error from the enclosing starter.
#define VANTRI_ARG(var, expr)           \
  auto var##_r = (expr);                \
  if (!var##_r) return fail(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// Shared by the two chunk commands, which differ only in the key that names the source: "handleId"
// for upload_chunk_from_handle, "filePath" for upload_chunk_to_url. The first argument that fails
// to decode ends the function with its error.
Result<ChunkArgs> chunk_args(const Args& a, std::string_view source_key) {
  VANTRI_ARG(source, a.string(source_key));
  VANTRI_ARG(offset, a.u64("offset"));
  VANTRI_ARG(length, a.u64("length"));
  VANTRI_ARG(upload_url, a.string("uploadUrl"));
  VANTRI_ARG(content_type, a.opt_string("contentType"));
  VANTRI_ARG(transfer_id, a.opt_string("transferId"));
  // The values are matched by position. The source and the URL come from the same decoder call, as
  // do offset and length, so swapping either pair here would still compile.
  return ChunkArgs{std::move(source), offset, length, std::move(upload_url),
                   std::move(content_type), std::move(transfer_id)};
}

// Each lambda spells out its return type because it returns two different things, a body's task or
// a decoding error, and both must convert to the same Result. A new entry also needs a name within
// the length bounds in find_command, or it will never be found.
constexpr std::array kCommands = {
    Command{"get_download_state",
            [](const CommandContext& c, const Args&) -> Result<Task<CommandResult>> {
              // Reads no argument, so this starter has no decoding error to return.
              return get_download_state(c);
            }},
    Command{"save_download_state",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(state, a.any("state"));
              return save_download_state(c, std::move(state));
            }},
    Command{"get_file_info",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(path, a.string("path"));
              return get_file_info(c, std::move(path));
            }},
    Command{"read_dir_recursive",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(path, a.string("path"));
              return read_dir_recursive(c, std::move(path));
            }},
    Command{"open_path",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(path, a.string("path"));
              return open_path(c, std::move(path));
            }},
    Command{"delete_download_file",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(path, a.string("path"));
              return delete_download_file(c, std::move(path));
            }},
    Command{"validate_file_for_upload",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(file_path, a.string("filePath"));
              VANTRI_ARG(expected_size, a.opt_u64("expectedSize"));
              return validate_file_for_upload(c, std::move(file_path), expected_size);
            }},
    Command{"verify_download_file",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(local_path, a.string("localPath"));
              VANTRI_ARG(stream_url, a.opt_string("streamUrl"));
              return verify_download_file(c, std::move(local_path), std::move(stream_url));
            }},
    Command{"download_file_resumable",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              // The order of these lines decides which error is reported: if both "url" and
              // "videoId" are missing, the caller hears about "url" only.
              VANTRI_ARG(url, a.string("url"));
              VANTRI_ARG(local_path, a.string("localPath"));
              VANTRI_ARG(video_id, a.string("videoId"));
              VANTRI_ARG(overwrite, a.opt_bool("overwrite"));
              return download_file_resumable(
                  c, DownloadArgs{std::move(url), std::move(local_path), std::move(video_id),
                                  overwrite});
            }},
    Command{"start_download_transfer",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(video_id, a.string("videoId"));
              return start_download_transfer(c, std::move(video_id));
            }},
    Command{"pause_download",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(video_id, a.string("videoId"));
              return pause_download(c, std::move(video_id));
            }},
    Command{"pause_all_downloads",
            [](const CommandContext& c, const Args&) -> Result<Task<CommandResult>> {
              return pause_all_downloads(c);
            }},
    Command{"open_upload_file",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(file_path, a.string("filePath"));
              return open_upload_file(c, std::move(file_path));
            }},
    Command{"close_upload_file",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(handle_id, a.string("handleId"));
              return close_upload_file(c, std::move(handle_id));
            }},
    Command{"upload_chunk_from_handle",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              // An error from inside chunk_args leaves through the same macro as that of a single
              // argument, so the caller sees the key that failed, not the group.
              VANTRI_ARG(args, chunk_args(a, "handleId"));
              return upload_chunk_from_handle(c, std::move(args));
            }},
    Command{"upload_chunk_to_url",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(args, chunk_args(a, "filePath"));
              return upload_chunk_to_url(c, std::move(args));
            }},
    Command{"start_upload_transfer",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(transfer_id, a.string("transferId"));
              return start_upload_transfer(c, std::move(transfer_id));
            }},
    Command{"pause_upload",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(transfer_id, a.string("transferId"));
              return pause_upload(c, std::move(transfer_id));
            }},
    Command{"pause_all_uploads",
            [](const CommandContext& c, const Args&) -> Result<Task<CommandResult>> {
              return pause_all_uploads(c);
            }},
    Command{"abort_upload",
            [](const CommandContext& c, const Args& a) -> Result<Task<CommandResult>> {
              VANTRI_ARG(upload_id, a.string("uploadId"));
              VANTRI_ARG(api_url, a.string("apiUrl"));
              VANTRI_ARG(session_token, a.string("sessionToken"));
              // Three strings passed by position; their order must follow the parameters of
              // abort_upload, as the compiler cannot tell them apart.
              return abort_upload(c, std::move(upload_id), std::move(api_url),
                                  std::move(session_token));
            }},
};

#undef VANTRI_ARG

// Gives the table row for a name, or null if there is none. The pointer refers to static storage,
// so it never dangles. For example, "open" (4 characters) is turned away by the length test, while
// "Open_Path" (9) passes it and then fails the case-sensitive comparison.
const Command* find_command(std::string_view name) {
  // Every name is 9 to 24 characters long; anything else cannot match.
  if (name.size() < 9 || name.size() > 24) return nullptr;
  // A linear search that stops at the first match, so a second entry with the same name would
  // never run.
  auto it = std::ranges::find(kCommands, name, &Command::name);
  return it == kCommands.end() ? nullptr : &*it;
}

// Runs the body and delivers its result; an escaping exception becomes the error string so the
// caller always gets exactly one answer.
Task<int> run_command(Task<CommandResult> body, std::shared_ptr<Reply> reply) {
  // Declared outside the try block so that success and failure meet at the single reply call below
  // it. That call is outside the block too: an exception thrown by the reply itself is not caught
  // here and answered a second time.
  CommandResult result;
  try {
    result = co_await std::move(body);
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  (*reply)(std::move(result));
  // The value carries no meaning; it is 0 after a failed body as well, because the outcome has
  // already gone out through the reply.
  co_return 0;
}

}  // namespace

// Uses the same lookup as dispatch, so the two agree on which names exist. It says nothing about
// whether the arguments would decode.
bool is_command(std::string_view name) { return find_command(name) != nullptr; }

// The reply is taken by value, so when the result is false it is destroyed without being called,
// and the caller needs another way to answer.
bool dispatch(const CommandContext& ctx, std::string_view name, nlohmann::json args, Reply reply) {
  const Command* command = find_command(name);
  if (!command) return false;
  // The argument object must outlive decoding only; the starters copy what they keep.
  Args decoder(command->name, args);
  // Decoding happens here, on the caller's thread, before anything is spawned.
  auto body = command->start(ctx, decoder);
  if (!body) {
    // A decoding error is answered within this call, before dispatch returns, so the caller must
    // not hold a lock that its reply also takes.
    reply(fail(std::move(body.error())));
    // True means that the name was known and the reply has been dealt with, not that a body ran.
    return true;
  }
  // The task and the reply become by-value parameters of the run_command coroutine, so its frame
  // owns them and they outlive this call.
  spawn(ctx.executor, run_command(std::move(*body), std::make_shared<Reply>(std::move(reply))));
  return true;
}

}  // namespace vantri
