#include "core/host/os/files.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

namespace vantri::os {

Result<void> write_all(Env& env, int fd, std::string_view data) {
  while (!data.empty()) {
    auto put = env.write(fd, data.data(), data.size());
    if (!put) return fail(errno_text(put.error()));
    if (*put == 0) return fail(errno_text(EIO));
    data.remove_prefix(*put);
  }
  return {};
}

Result<UniqueFd> open_regular_file(Env& env, const std::string& path, bool follow_links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!follow_links) flags |= O_NOFOLLOW;
  auto fd = env.open(path, flags);
  if (!fd) return fail(errno_text(fd.error()));
  auto st = env.fstat(fd->get());
  if (!st) return fail(errno_text(st.error()));
  if (S_ISDIR(st->st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st->st_mode)) return fail("Not a regular file");
  // Reads of a regular file never block; the flag only mattered for the open.
  const int fl = ::fcntl(fd->get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd->get(), F_SETFL, fl & ~O_NONBLOCK);
  return std::move(*fd);
}

Result<std::string> read_regular_file(Env& env, const std::string& path, std::size_t limit) {
  auto fd = open_regular_file(env, path);
  if (!fd) return fail(std::move(fd.error()));
  auto st = env.fstat(fd->get());
  if (!st) return fail(errno_text(st.error()));
  if (static_cast<std::size_t>(st->st_size) > limit) return fail(errno_text(EFBIG));

  // One byte more than the file holds: the read that finds its end needs no larger buffer, so a
  // file of tens of megabytes is neither copied nor its buffer doubled on the way.
  std::string content;
  content.resize(static_cast<std::size_t>(st->st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      // The file may have grown since fstat; keep reading up to the limit.
      if (content.size() > limit) return fail(errno_text(EFBIG));
      content.resize(std::min(limit + 1, std::max<std::size_t>(content.size() * 2, 4096)));
    }
    auto got = env.read(fd->get(), content.data() + used, content.size() - used);
    if (!got) return fail(errno_text(got.error()));
    if (*got == 0) break;
    used += *got;
  }
  if (used > limit) return fail(errno_text(EFBIG));
  content.resize(used);
  return content;
}

Result<void> flush_directory(Env& env, const std::string& dir) {
  auto fd = env.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return fail(errno_text(fd.error()));
  if (auto synced = env.fsync(fd->get()); !synced && synced.error() != EINVAL) {
    return fail(errno_text(synced.error()));
  }
  return {};
}

namespace {

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<void> write_fresh_file(Env& env, const std::string& path, std::string_view content,
                              mode_t mode, bool flush) {
  // Whatever is in the way goes first: a stale file, a link (removed itself, never its target),
  // a FIFO. O_EXCL with O_NOFOLLOW then guarantees the file written is the one just created.
  if (auto removed = env.unlink(path); !removed && removed.error() != ENOENT) {
    return fail(errno_text(removed.error()));
  }
  auto fd = env.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (!fd) return fail(errno_text(fd.error()));
  if (auto written = write_all(env, fd->get(), content); !written) return written;
  if (flush) {
    if (auto synced = env.fsync(fd->get()); !synced) return fail(errno_text(synced.error()));
  }
  if (auto closed = env.close(std::move(*fd)); !closed) return fail(errno_text(closed.error()));
  return {};
}

Result<void> replace_file(Env& env, const std::string& target, std::string_view content,
                          const ReplaceOptions& options) {
  if (has_nul(target)) return fail(errno_text(EINVAL));
  const std::string tmp = target + ".tmp";
  if (auto written = write_fresh_file(env, tmp, content, options.mode, options.durable); !written) {
    return written;
  }
  if (auto renamed = env.rename(tmp, target); !renamed) {
    const std::string rename_error = errno_text(renamed.error());
    if (!env.stat(target, false)) return fail(rename_error);
    // Some file systems refuse to replace an existing file; make room and try once more.
    if (auto removed = env.unlink(target); !removed) {
      return fail(
          fmt::format("{}; fallback remove failed: {}", rename_error, errno_text(removed.error())));
    }
    if (auto again = env.rename(tmp, target); !again) return fail(errno_text(again.error()));
  }
  // The rename is durable only once the directory itself is flushed.
  if (options.durable) return flush_directory(env, parent_of(target));
  return {};
}

}  // namespace vantri::os
