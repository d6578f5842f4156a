// The transfer engine's command list, in the order the bridge describes them.
#include "core/transfer/transfer_commands.h"

#include <array>
#include <cstdint>
#include <optional>

#include "core/host/speed_limit.h"
#include "core/transfer/chunk_upload.h"
#include "core/transfer/download.h"
#include "core/transfer/download_registry.h"
#include "core/transfer/upload_handles.h"
#include "core/transfer/upload_registry.h"

namespace vantri {

namespace {

using Ctx = TransferContext;
using Def = CommandDef<TransferState>;

// Entries that carry `true` are the ones the starter below reads with an opt_ accessor, here
// overwrite and expectedSize. A name or type changed here must change in that starter too, since
// it looks each argument up by the same text.
constexpr ArgDecl kDownload[] = {{"url", ArgType::string},
                                 {"localPath", ArgType::string},
                                 {"videoId", ArgType::string},
                                 {"overwrite", ArgType::boolean, true},
                                 {"expectedSize", ArgType::u64, true}};
// Shared by start_download_transfer and pause_download, so a change here alters both commands.
constexpr ArgDecl kVideoId[] = {{"videoId", ArgType::string}};
constexpr ArgDecl kFilePath[] = {{"filePath", ArgType::string}};
constexpr ArgDecl kHandleId[] = {{"handleId", ArgType::string}};
// One table serves start_upload_transfer and pause_upload, because both act on the same key in
// paused_uploads.
constexpr ArgDecl kTransferId[] = {{"transferId", ArgType::string}};
// A chunk's source comes first: the handle or the file path.
constexpr ArgDecl kChunkFromHandle[] = {{"handleId", ArgType::string},
                                        {"offset", ArgType::u64},
                                        {"length", ArgType::u64},
                                        {"uploadUrl", ArgType::string},
                                        {"contentType", ArgType::string, true},
                                        {"transferId", ArgType::string, true}};
// Differs from kChunkFromHandle only in its first entry. The remaining five names must stay the
// same in both tables, because chunk_args reads them for both commands.
constexpr ArgDecl kChunkToUrl[] = {{"filePath", ArgType::string},
                                   {"offset", ArgType::u64},
                                   {"length", ArgType::u64},
                                   {"uploadUrl", ArgType::string},
                                   {"contentType", ArgType::string, true},
                                   {"transferId", ArgType::string, true}};
// All three are required: abort_upload joins apiUrl with the endpoint path, sends sessionToken as
// the bearer token and puts uploadId in the JSON body.
constexpr ArgDecl kAbort[] = {
    {"uploadId", ArgType::string}, {"apiUrl", ArgType::string}, {"sessionToken", ArgType::string}};

// Bytes per second for all downloads and for all uploads together; a missing value is no limit.
constexpr ArgDecl kSpeedLimits[] = {{"downloadBytesPerSecond", ArgType::u64, true},
                                    {"uploadBytesPerSecond", ArgType::u64, true}};

// Running transfers take the new limits at their next refill, a few milliseconds later.
Task<CommandResult> set_speed_limits(std::optional<std::uint64_t> download,
                                     std::optional<std::uint64_t> upload) {
  // Both directions are set on every call, and a missing value becomes 0. A call that names only
  // uploadBytesPerSecond = 500000 therefore also lifts a download limit set earlier, so a caller
  // that wants to keep one must send it again.
  http::set_speed_limit(http::Direction::receive, download.value_or(0));
  http::set_speed_limit(http::Direction::send, upload.value_or(0));
  co_return nlohmann::json(nullptr);
}

// Gathers the arguments the two chunk commands share. `source_key` is "handleId" or "filePath",
// and its value lands in `source` either way; nothing set here records which it was, so the
// starter must pair the key with the matching upload function.
ChunkArgs chunk_args(ArgValues& a, std::string_view source_key) {
  ChunkArgs args;
  args.source = a.str(source_key);
  args.offset = a.u64("offset");
  args.length = a.u64("length");
  args.upload_url = a.str("uploadUrl");
  args.content_type = a.opt_str("contentType");
  // A chunk with a transfer id goes out under the upload pause control, where pause_upload can
  // cancel it by that id.
  args.transfer_id = a.opt_str("transferId");
  return args;
}

// Each entry ties a command name to its argument table and to a starter that unpacks the values
// and returns the task. The starters capture nothing and get the context and values as parameters,
// which lets the whole table be a compile-time constant.
constexpr std::array kCommands = {
    Def{"download_file_resumable", kDownload,
        [](Ctx c, ArgValues a) {
          DownloadArgs args;
          args.url = a.str("url");
          args.local_path = a.str("localPath");
          args.video_id = a.str("videoId");
          args.overwrite = a.opt_bool("overwrite");
          args.expected_size = a.opt_u64("expectedSize");
          return download_file_resumable(c, std::move(args));
        }},
    Def{"start_download_transfer", kVideoId,
        [](Ctx c, ArgValues a) { return start_download_transfer(c, a.str("videoId")); }},
    Def{"pause_download", kVideoId,
        [](Ctx c, ArgValues a) { return pause_download(c, a.str("videoId")); }},
    Def{"pause_all_downloads", {}, [](Ctx c, ArgValues) { return pause_all_downloads(c); }},
    Def{"open_upload_file", kFilePath,
        [](Ctx c, ArgValues a) { return open_upload_file(c, a.str("filePath")); }},
    Def{"close_upload_file", kHandleId,
        [](Ctx c, ArgValues a) { return close_upload_file(c, a.str("handleId")); }},
    Def{"upload_chunk_from_handle", kChunkFromHandle,
        [](Ctx c, ArgValues a) { return upload_chunk_from_handle(c, chunk_args(a, "handleId")); }},
    Def{"upload_chunk_to_url", kChunkToUrl,
        [](Ctx c, ArgValues a) { return upload_chunk_to_url(c, chunk_args(a, "filePath")); }},
    Def{"start_upload_transfer", kTransferId,
        [](Ctx c, ArgValues a) { return start_upload_transfer(c, a.str("transferId")); }},
    Def{"pause_upload", kTransferId,
        [](Ctx c, ArgValues a) { return pause_upload(c, a.str("transferId")); }},
    Def{"pause_all_uploads", {}, [](Ctx c, ArgValues) { return pause_all_uploads(c); }},
    Def{"set_speed_limits", kSpeedLimits,
        [](Ctx, ArgValues a) {
          // The context stays unused because the limits are set through the http layer and not
          // kept in TransferState.
          return set_speed_limits(a.opt_u64("downloadBytesPerSecond"),
                                  a.opt_u64("uploadBytesPerSecond"));
        }},
    Def{"abort_upload", kAbort,
        [](Ctx c, ArgValues a) {
          // C++ leaves the evaluation order of call arguments open; the named locals fix the order
          // in which the three values are read.
          auto upload_id = a.str("uploadId");
          auto api_url = a.str("apiUrl");
          auto session_token = a.str("sessionToken");
          return abort_upload(c, std::move(upload_id), std::move(api_url),
                              std::move(session_token));
        }},
};

}  // namespace

// The span points into kCommands, which has static storage, so it stays valid for the life of the
// process and nothing is copied.
std::span<const CommandDef<TransferState>> transfer_commands() {
  return kCommands;
}

}  // namespace vantri
