// download_file_resumable: one GET per call, continued from the bytes already in the destination
// file. The file is the only resume state: bytes go straight into it, and nothing is deleted on
// failure, so whatever prefix it holds after a pause, an error or a crash is where the next call
// starts. The file is hashed as it is written (download_digest.h); where the storage states a
// digest of the object, a file that does not match it is moved aside instead of being called done.
#include "core/transfer/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/host/http.h"
#include "core/host/os/download_owner.h"
#include "core/host/os/env.h"
#include "core/host/os/files.h"
#include "core/host/unique_fd.h"
#include "core/host/url_check.h"
#include "core/transfer/download_digest.h"
#include "core/transfer/download_lane.h"
#include "core/transfer/download_registration.h"

namespace vantri {

namespace {

using namespace std::chrono_literals;

constexpr auto kProgressInterval = 250ms;

struct TransferInput {
  AppHandle* app;
  os::Env* env;
  std::string url;
  std::string local_path;
  std::string video_id;
  std::uint64_t start_offset;
  // The video's size from the service; 0 when unknown.
  std::uint64_t expected_size;
  std::shared_ptr<std::atomic<bool>> pause_requested;
  // Given once the call has registered the task and run its early pause check.
  std::shared_ptr<detail::Notifier> checked;
};

// Lets the transfer task go once the call's registration steps are done, whatever way they end.
struct OpenGate {
  std::shared_ptr<detail::Notifier> gate;
  ~OpenGate() { gate->notify(); }
};

// Worded without status codes or byte counts: the page sorts failures by words and numbers in
// them, and this one is neither a busy server nor an expired link.
constexpr std::string_view kWrongPart =
    "Server sent a different part of the file than was asked for; the file was left as it was";

// An answer that would leave the file at another size than the video's is something else (a
// proxy's page, a login form, another object): it is not kept. Worded without numbers, as above.
constexpr std::string_view kWrongFile =
    "Server sent something other than the video (its size does not match the video's); it was "
    "not kept";

// Where a file whose bytes contradict the storage's digest is kept: apart from its name, so that
// nothing takes it for the download and the next call starts afresh.
constexpr std::string_view kApartSuffix = ".partial";

nlohmann::json paused_result() {
  return nlohmann::json{{"status", "paused"}};
}

// One line on standard error in one write, so lines from concurrent tasks never interleave.
void log_line(std::string line) {
  line += '\n';
  (void)os::write_all(os::system_env(), STDERR_FILENO, line);
}

// The digests of a finished file, as the result and the final event carry them.
void add_digests(auto& json, const FileDigests& digests) {
  json["xxh64"] = digests.xxh64;
  if (digests.md5) json["md5"] = *digests.md5;
}

// The total size that a Content-Range value states after its last "/", if it is a plain decimal
// number (a leading "+" allowed). Values with bytes outside TAB and printable ASCII give none.
std::optional<std::uint64_t> content_range_total(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  if (auto slash = value.rfind('/'); slash != std::string_view::npos) {
    value.remove_prefix(slash + 1);
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t total = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), total);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return total;
}

// The first byte a "bytes FIRST-LAST/…" Content-Range value names; none for any other form.
std::optional<std::uint64_t> content_range_first(std::string_view value) {
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) return std::nullopt;
  value.remove_prefix(unit.size());
  std::uint64_t first = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), first);
  if (ec != std::errc() || end == value.data() + value.size() || *end != '-') return std::nullopt;
  return first;
}

std::uint64_t expected_total(const http::Head& head, std::uint64_t start_offset) {
  std::optional<std::uint64_t> range_total;
  if (auto range = head.header("content-range")) range_total = content_range_total(*range);
  auto length = head.content_length();
  switch (head.status) {
    case 200:
      return length.value_or(0);
    case 206:
      if (range_total) return *range_total;
      return start_offset + length.value_or(0);
    case 416:
      return range_total.value_or(0);
    default:
      return 0;
  }
}

// The payload of download-progress, its keys in the order the page documents.
nlohmann::ordered_json progress_payload(const std::string& video_id, std::uint64_t downloaded,
                                        std::uint64_t total) {
  double percent =
      total == 0 ? 0.0 : static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  nlohmann::ordered_json payload;
  payload["videoId"] = video_id;
  payload["progress"] = percent;
  payload["downloadedBytes"] = downloaded;
  payload["totalBytes"] = total;
  return payload;
}

void emit_progress(const TransferInput& in, std::uint64_t downloaded, std::uint64_t total) {
  in.app->emit("download-progress", progress_payload(in.video_id, downloaded, total));
}

// The server says the requested range lies beyond the resource: the file is either complete
// already or does not match the remote one. The body is not read; a complete file is hashed for
// the record, off the runtime's threads.
Task<CommandResult> settle_unsatisfiable_range(const TransferInput& in, std::uint64_t total) {
  os::Env& env = *in.env;
  if (in.expected_size > 0 && total > 0 && total != in.expected_size)
    co_return fail(std::string(kWrongFile));
  auto info = env.stat(in.local_path, true);
  if (!info) co_return fail("File does not exist for resume");
  auto size = static_cast<std::uint64_t>(info->st_size);
  if (size == 0) co_return fail("Existing file is empty");
  if (total == 0) {
    co_return fail("Server rejected resume without reporting the expected file size");
  }
  if (size != total) {
    co_return fail(
        fmt::format("Existing file size mismatch: expected {} bytes, got {} bytes", total, size));
  }
  auto hasher = FileHasher::start(env, in.local_path, {}, size, in.pause_requested);
  if (!hasher) co_return fail(fmt::format("Cannot read the downloaded file: {}", hasher.error()));
  auto digests = co_await (*hasher)->finish(size);
  if (in.pause_requested->load()) co_return paused_result();
  if (!digests) {
    co_return fail(fmt::format("Cannot read the downloaded file: {}", digests.error()));
  }
  nlohmann::json result{{"status", "completed"}};
  add_digests(result, *digests);
  co_return result;
}

// Moves a file that contradicts the storage's digest aside and words the failure.
std::string keep_apart(os::Env& env, const std::string& local_path, const std::string& mismatch) {
  const std::string apart = local_path + std::string(kApartSuffix);
  const std::string name = std::filesystem::path(apart).filename().string();
  if (auto moved = env.rename(local_path, apart); !moved) {
    // Never leave it under its own name, where a later call would take it for complete.
    auto removed = env.unlink(local_path);
    return fmt::format(
        "Downloaded file does not match the storage's digest and could not be kept apart as {} "
        "({}); it {} ({})",
        name, os::errno_text(moved.error()),
        removed ? "was removed" : "could not be removed: " + os::errno_text(removed.error()),
        mismatch);
  }
  // What became of the file comes first: a one-line view of the message shows it.
  return fmt::format(
      "Downloaded file does not match the storage's digest and was kept apart as {} ({})", name,
      mismatch);
}

// The transfer task. It checks `pause_requested` after every wait: a pause sets it before it
// aborts the task, and whatever the wait ended with then no longer matters.
Task<CommandResult> run_transfer(TransferInput in) {
  const auto& pause = *in.pause_requested;
  // Nothing goes out before the early pause check: a standing pause then never lets a request
  // out, however fast the server would have answered.
  co_await in.checked->wait();
  if (pause.load()) co_return paused_result();

  auto client = http::Client::create(http::ClientOptions{
      .total_timeout = 0ms,
      .connect_timeout = 30s,
      .read_timeout = 120s,
      .tcp_keepalive = 60s,
  });
  if (!client) co_return fail(client.error());

  http::Request request;
  request.url = in.url;
  request.metered = http::Direction::receive;
  if (in.start_offset > 0) {
    request.headers.emplace_back("Range", fmt::format("bytes={}-", in.start_offset));
  }
  if (link_signs_checksum_mode(in.url)) {
    request.headers.emplace_back("x-amz-checksum-mode", "ENABLED");
  }
  auto sent = co_await (*client)->send(std::move(request));
  if (pause.load()) co_return paused_result();
  if (!sent) co_return fail(sent.error().message);
  std::unique_ptr<http::Response> response = std::move(*sent);

  const int status = response->head().status;
  std::uint64_t total = expected_total(response->head(), in.start_offset);
  std::uint64_t downloaded;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (status) {
    case 200:
      // A server that ignores the Range header sends the whole file: start it again.
      flags |= O_TRUNC;
      downloaded = 0;
      break;
    case 206: {
      // Appending is only right for the part that starts where the file ends: a part from
      // anywhere else, or one that does not say where it starts, would be stitched in at the
      // wrong place and corrupt the file for good.
      auto range = response->head().header("content-range");
      auto first = range ? content_range_first(*range) : std::nullopt;
      if (!first || *first != in.start_offset) co_return fail(std::string(kWrongPart));
      flags |= O_APPEND;
      downloaded = in.start_offset;
      break;
    }
    case 416:
      co_return co_await settle_unsatisfiable_range(in, total);
    default:
      co_return fail(fmt::format("Server returned {}", http::status_text(status)));
  }
  // An answer whose stated size is not the video's is refused before the file is touched, so a
  // partial file keeps its good bytes.
  if (in.expected_size > 0 && total > 0 && total != in.expected_size) {
    co_return fail(std::string(kWrongFile));
  }
  // Where this answer's bytes begin in the file: what lies before them is not this answer's.
  const std::uint64_t answer_start = downloaded;
  // What the storage says the whole object hashes to. A resumed answer's ETag and checksums still
  // name the whole object, so the file's prefix is hashed with the rest.
  StatedDigests stated = stated_digests(response->head(), status == 200);
  for (const auto& problem : stated.problems) {
    log_line(fmt::format("[download {}] {}", in.video_id, problem));
  }
  // The body goes to the file from the connection's own thread as it arrives; the writer owns
  // everything it touches, because after a pause it may still see one more piece.
  auto file = in.env->open(in.local_path, flags, 0666);
  if (!file) co_return fail(os::errno_text(file.error()));
  // The file says whose bytes it holds, so that a later download continues it only for this video.
  os::mark_download_owner(file->get(), in.video_id);
  // Hashing follows the writer on a thread of its own, from the file's first byte.
  auto started = FileHasher::start(*in.env, in.local_path, wanted_for(stated.claims), downloaded,
                                   in.pause_requested);
  if (!started) co_return fail(fmt::format("Cannot read the downloaded file: {}", started.error()));
  std::shared_ptr<FileHasher> hasher = std::move(*started);
  struct Writer {
    UniqueFd file;
    os::Env* env;
    AppHandle* app;
    std::string video_id;
    std::shared_ptr<std::atomic<bool>> pause_requested;
    std::uint64_t downloaded;
    std::uint64_t total;
    std::uint64_t expected_size;
    std::shared_ptr<FileHasher> hasher;
    std::chrono::steady_clock::time_point last_event = std::chrono::steady_clock::now();
    bool paused = false;
    bool too_long = false;
    std::optional<std::string> write_error;
  };
  auto writer = std::make_shared<Writer>(Writer{
      .file = std::move(*file),
      .env = in.env,
      .app = in.app,
      .video_id = in.video_id,
      .pause_requested = in.pause_requested,
      .downloaded = downloaded,
      .total = total,
      .expected_size = in.expected_size,
      .hasher = hasher,
  });

  http::Response::Sink sink = [writer](std::string_view piece) {
    Writer& w = *writer;
    if (w.pause_requested->load()) {
      w.paused = true;
      return false;
    }
    if (w.expected_size > 0 && w.downloaded + piece.size() > w.expected_size) {
      w.too_long = true;
      return false;
    }
    if (auto written = os::write_all(*w.env, w.file.get(), piece); !written) {
      w.write_error = written.error();
      return false;
    }
    w.downloaded += piece.size();
    w.hasher->advance(w.downloaded);
    auto now = std::chrono::steady_clock::now();
    if (now - w.last_event >= kProgressInterval) {
      w.app->emit("download-progress", progress_payload(w.video_id, w.downloaded, w.total));
      w.last_event = now;
    }
    return true;
  };
  auto streamed = co_await response->stream_to(std::move(sink));
  // The transfer has ended (or been stopped) on the engine: the writer is ours alone again.
  if (pause.load() || writer->paused) co_return paused_result();
  if (writer->write_error) co_return fail(*writer->write_error);
  // A body that ended whole at another size than the video's (or ran past it) was not the video:
  // its bytes go, the ones before it stay.
  const bool wrong_size = writer->too_long || (streamed && in.expected_size > 0 &&
                                               writer->downloaded != in.expected_size);
  if (wrong_size) {
    if (auto cut = in.env->ftruncate(writer->file.get(), answer_start); !cut) {
      co_return fail(fmt::format("{}: {}", kWrongFile, os::errno_text(cut.error())));
    }
    co_return fail(std::string(kWrongFile));
  }
  if (!streamed) co_return fail(streamed.error().message);
  downloaded = writer->downloaded;
  // Every failure from here on still reports where the transfer ended, as the final event.
  auto ended_with = [&](std::string message) {
    emit_progress(in, downloaded, total);
    return fail(std::move(message));
  };

  // Written bytes are already with the operating system; close is where a deferred write error
  // (a full disk on a network file system, say) shows up.
  if (auto closed = in.env->close(std::move(writer->file)); !closed) {
    co_return ended_with(fmt::format("Failed to flush file: {}", os::errno_text(closed.error())));
  }
  auto info = in.env->stat(in.local_path, true);
  if (!info) {
    co_return ended_with(
        fmt::format("Failed to read file metadata: {}", os::errno_text(info.error())));
  }
  auto final_size = static_cast<std::uint64_t>(info->st_size);
  if (total > 0 && final_size != total) {
    co_return ended_with(
        fmt::format("File size mismatch: expected {} bytes, got {} bytes", total, final_size));
  }
  if (final_size == 0) co_return ended_with("Downloaded file is empty");

  auto digests = co_await hasher->finish(final_size);
  if (pause.load()) co_return paused_result();
  if (!digests) {
    co_return ended_with(fmt::format("Cannot read the downloaded file: {}", digests.error()));
  }
  if (auto mismatch = digest_mismatch(stated.claims, *digests)) {
    log_line(fmt::format("[download {}] {}", in.video_id, *mismatch));
    co_return ended_with(keep_apart(*in.env, in.local_path, *mismatch));
  }
  auto event = progress_payload(in.video_id, downloaded, total);
  add_digests(event, *digests);
  in.app->emit("download-progress", event);
  nlohmann::json result{
      {"status", "completed"}, {"finalSize", final_size}, {"expectedSize", total}};
  add_digests(result, *digests);
  co_return result;
}

// Parent folders, the optional delete and the resume offset, before any network traffic.
Result<std::uint64_t> prepare_file(os::Env& env, const std::string& local_path, bool overwrite) {
  std::filesystem::path path(local_path);
  if (path.has_parent_path()) {
    std::error_code ec;
    auto parent = path.parent_path();
    if (!std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return fail(ec.message());
    }
  }
  auto info = env.stat(local_path, true);
  if (overwrite && info) {
    if (auto removed = env.unlink(local_path); !removed) {
      return fail(os::errno_text(removed.error()));
    }
    return 0;
  }
  return info ? static_cast<std::uint64_t>(info->st_size) : 0;
}

}  // namespace

Task<CommandResult> download_file_resumable(TransferContext ctx, DownloadArgs args) {
  TransferState& state = ctx.state;
  // A URL the client will not fetch is refused before anything else: no file is deleted, no
  // folder created and no running download of this id stopped for a request never made.
  if (auto fetchable = http::check_fetchable_url(args.url); !fetchable) {
    co_return fail(std::move(fetchable.error()));
  }
  const std::uint64_t epoch = download_epoch_snapshot(state);

  // An earlier call for this id is stopped and waited for before this one touches the file.
  DownloadLane lane = co_await DownloadLane::enter(state.download_lanes, args.video_id);
  if (lane.superseded()) co_return paused_result();

  auto start_offset = prepare_file(*state.env, args.local_path, args.overwrite.value_or(false));
  if (!start_offset) co_return fail(std::move(start_offset.error()));

  auto pause_requested = std::make_shared<std::atomic<bool>>(false);
  auto checked = std::make_shared<detail::Notifier>();
  auto task = spawn(ctx.executor,
                    run_transfer(TransferInput{
                        &ctx.app, state.env, args.url, args.local_path, args.video_id,
                        *start_offset, args.expected_size.value_or(0), pause_requested, checked}));
  {
    OpenGate gate{checked};
    DownloadTask record{task.abort_handle(), pause_requested};
    lane.attach(record);
    co_await register_download(state, args.video_id, record);
    co_await early_pause_check(state, args.video_id, epoch);
  }

  auto outcome = co_await task.join();
  co_await remove_download(state, args.video_id);

  if (outcome) co_return std::move(*outcome);
  if (outcome.error().cancelled) co_return paused_result();
  co_return fail(std::move(outcome.error().message));
}

}  // namespace vantri
