// validate_file_for_upload and verify_download_file: findings are reported inside the result;
// only a verification that cannot take place fails.
#include "core/files/file_validation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/files/local_files.h"
#include "core/host/http.h"
#include "core/host/os/env.h"
#include "core/host/os/file_identity.h"
#include "core/host/unique_fd.h"

namespace vantri {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Modification time in whole milliseconds since the epoch; null for times before it or too far
// out to count in milliseconds.
json mtime_millis(const struct stat& st) {
  const auto sec = st.st_mtim.tv_sec;
  if (sec < 0 || sec > std::numeric_limits<std::int64_t>::max() / 1000 - 1) return nullptr;
  return static_cast<std::int64_t>(sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Nothing is at the path: the file, or a folder on its way, does not exist.
bool is_absent(int err) {
  return err == ENOENT || err == ENOTDIR;
}

// `identity` is the file's device and inode (os::file_identity), null when its metadata could not
// be read.
json upload_check(bool valid, std::uint64_t size, json mtime, json identity,
                  std::string reason = {}) {
  json r = {{"valid", valid},
            {"currentSize", size},
            {"currentMtime", std::move(mtime)},
            {"fileIdentity", std::move(identity)}};
  if (!valid) r["reason"] = std::move(reason);
  return r;
}

json verification(std::string_view status, std::uint64_t actual, std::uint64_t expected,
                  std::string message) {
  return {{"status", status},
          {"actualSize", actual},
          {"expectedSize", expected},
          {"message", std::move(message)}};
}

}  // namespace

namespace files {

Result<std::optional<std::uint64_t>> downloaded_size(os::Env& env, const std::string& path) {
  if (auto first = env.stat(path, true); !first) {
    if (is_absent(first.error())) return std::optional<std::uint64_t>();
    // Not knowing whether the file is there is no finding about the download: the caller must
    // not take it for a missing file and start over.
    return fail("Cannot read file metadata: " + os::errno_text(first.error()));
  }
  auto st = env.stat(path, true);
  if (!st) return fail(os::errno_text(st.error()));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st->st_size));
}

json check_upload_source(os::Env& env, const std::string& file_path,
                         std::optional<std::uint64_t> expected) {
  if (auto first = env.stat(file_path, true); !first) {
    // Only a file that is not there is "not found"; one the system will not let us examine
    // (no permission on a folder of its path, say) is reported as exactly that.
    if (is_absent(first.error())) {
      return upload_check(false, 0, nullptr, nullptr, "File not found: " + file_path);
    }
    return upload_check(false, 0, nullptr, nullptr,
                        "Cannot read file metadata: " + os::errno_text(first.error()));
  }
  auto st = env.stat(file_path, true);
  if (!st) {
    return upload_check(false, 0, nullptr, nullptr,
                        "Cannot read file metadata: " + os::errno_text(st.error()));
  }
  const auto size = static_cast<std::uint64_t>(st->st_size);
  json mtime = mtime_millis(*st);
  json identity = os::file_identity(*st);
  if (size == 0)
    return upload_check(false, 0, std::move(mtime), std::move(identity), "File is empty");
  if (expected && *expected != size) {
    return upload_check(
        false, size, std::move(mtime), std::move(identity),
        fmt::format("File size changed: was {} bytes, now {} bytes. File may have been modified "
                    "while paused.",
                    *expected, size));
  }
  // O_NONBLOCK: a FIFO swapped in since the checks above must not block the open or the read.
  auto fd = env.open(file_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!fd) {
    return upload_check(false, size, std::move(mtime), std::move(identity),
                        "Cannot open file for reading: " + os::errno_text(fd.error()));
  }
  char byte = 0;
  auto n = env.read(fd->get(), &byte, 1);
  if (!n) {
    return upload_check(false, size, std::move(mtime), std::move(identity),
                        "File is not readable: " + os::errno_text(n.error()));
  }
  if (*n == 0) {
    return upload_check(false, size, std::move(mtime), std::move(identity),
                        "File is not readable: unexpected end of file");
  }
  return upload_check(true, size, std::move(mtime), std::move(identity));
}

}  // namespace files

Task<CommandResult> validate_file_for_upload(FilesContext ctx, std::string file_path,
                                             std::optional<std::uint64_t> expected_size) {
  auto check = [&] { return files::check_upload_source(*ctx.state.env, file_path, expected_size); };
  co_return co_await run_blocking(ctx.state.blocking, check);
}

Task<CommandResult> verify_download_file(FilesContext ctx, std::string local_path,
                                         std::optional<std::string> stream_url) {
  auto measure = [&] { return files::downloaded_size(*ctx.state.env, local_path); };
  auto size = co_await run_blocking(ctx.state.blocking, measure);
  if (!size) co_return fail(std::move(size.error()));
  if (!*size) co_return verification("missing", 0, 0, "File does not exist on disk");
  const std::uint64_t actual = **size;
  if (actual == 0) co_return verification("empty", 0, 0, "File is empty");

  std::uint64_t expected = 0;
  if (stream_url) {
    // A client of its own, so a slow server holds up only this call, and never for long.
    http::ClientOptions options;
    options.total_timeout = 15s;
    auto client = http::Client::create(options);
    if (!client) co_return fail(client.error());
    // Built as a named value: g++ 12 destroys an aggregate temporary inside co_await twice.
    http::Request head;
    head.method = "HEAD";
    head.url = *stream_url;
    auto response = co_await (*client)->send(std::move(head));
    if (!response) co_return fail(response.error().message);
    // Only the declared length counts, whatever the status.
    expected = (*response)->head().content_length().value_or(0);
  }

  if (expected == 0) co_return verification("complete", actual, 0, "File verified complete");
  if (actual < expected) {
    co_return verification("incomplete", actual, expected,
                           fmt::format("Incomplete: {} of {} bytes", actual, expected));
  }
  if (actual > expected) {
    co_return verification("oversized", actual, expected,
                           fmt::format("Oversized: {} vs {} bytes", actual, expected));
  }
  co_return verification("complete", actual, expected, "File verified complete");
}

}  // namespace vantri
