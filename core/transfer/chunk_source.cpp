// The checks before a chunk is sent, and the file range that becomes its body.
#include "core/transfer/chunk_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/host/os/env.h"
#include "core/host/unique_fd.h"

namespace vantri {

namespace {

// True when [offset, offset + length) lies within `size` bytes; a sum that overflows does not.
bool range_fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

std::string range_error(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return fmt::format("Chunk range exceeds file size: offset={}, length={}, fileSize={}", offset,
                     length, size);
}

// Positions the file at `offset` (the same check a sequential read would need), then reads the
// range's last byte, so that a file that shrank, or one that cannot be read at all (a folder, a
// failing disk), fails before the request goes out. A read that still fails later, while the
// body is sent, reports the same way.
Result<void> check_readable(os::Env& env, int fd, std::uint64_t offset, std::uint64_t length,
                            std::string& read_error) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(fmt::format("Seek failed: {}", os::errno_text(errno)));
  }
  if (length == 0) return {};
  char last;
  auto got = env.pread(fd, &last, 1, offset + length - 1);
  if (!got) {
    read_error = os::errno_text(got.error());
  } else if (*got == 0) {
    read_error = "unexpected end of file";
  }
  return {};
}

}  // namespace

Result<UniqueFd> open_upload_source(os::Env& env, const std::string& path) {
  // O_NONBLOCK: the open of a FIFO would otherwise wait for a writer, and the command with it.
  auto fd = env.open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (!fd) return fail(os::errno_text(fd.error()));
  auto st = env.fstat(fd->get());
  if (!st) return fail(os::errno_text(st.error()));
  // A folder opens and fails at its first read, as any unreadable file does; anything else that
  // is not a regular file (a FIFO, a socket, a device) has no bytes to upload.
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return fail("Not a regular file");
  return std::move(*fd);
}

Task<Result<http::FileRangeBody>> chunk_from_handle(TransferState& state,
                                                    const std::string& handle_id,
                                                    std::uint64_t offset, std::uint64_t length) {
  auto handles = co_await state.upload_handles.lock();
  auto it = handles->find(handle_id);
  if (it == handles->end()) {
    co_return fail(fmt::format(
        "Upload handle not found: {}. File may have been closed or session expired.", handle_id));
  }
  const UploadFileHandle& handle = it->second;
  if (!range_fits(offset, length, handle.size)) {
    co_return fail(range_error(offset, length, handle.size));
  }
  std::string read_error;
  if (auto ok = check_readable(*state.env, handle.file->get(), offset, length, read_error); !ok) {
    co_return fail(std::move(ok.error()));
  }
  if (!read_error.empty()) {
    co_return fail(
        fmt::format("Read failed (offset={}, length={}): {}", offset, length, read_error));
  }
  co_return http::FileRangeBody{handle.file, offset, length};
}

Result<http::FileRangeBody> chunk_from_path(os::Env& env, const std::string& file_path,
                                            std::uint64_t offset, std::uint64_t length,
                                            std::uint64_t& file_size) {
  auto opened = open_upload_source(env, file_path);
  if (!opened) {
    return fail(fmt::format("Cannot open file: {} \u2014 does it still exist?", opened.error()));
  }
  UniqueFd fd = std::move(*opened);
  auto info = env.fstat(fd.get());
  if (!info) {
    return fail(fmt::format("Cannot read file metadata: {}", os::errno_text(info.error())));
  }
  file_size = static_cast<std::uint64_t>(info->st_size);
  if (!range_fits(offset, length, file_size)) return fail(range_error(offset, length, file_size));
  std::string read_error;
  if (auto ok = check_readable(env, fd.get(), offset, length, read_error); !ok) {
    return fail(std::move(ok.error()));
  }
  if (!read_error.empty()) {
    return fail(fmt::format("Read failed (offset={}, length={}, fileSize={}): {}", offset, length,
                            file_size, read_error));
  }
  return http::FileRangeBody{std::make_shared<const UniqueFd>(std::move(fd)), offset, length};
}

}  // namespace vantri
