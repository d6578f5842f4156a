// Where a chunk's bytes come from. Both chunk commands check the range and the file position up
// front, so that a missing file, a closed handle or a range beyond the file ends the command
// before anything is sent; the bytes themselves are then read by the HTTP layer as the
// connection asks for them (http::FileRangeBody), so a chunk never sits whole in memory.
#pragma once

#include <cstdint>
#include <string>

#include "core/host/async.h"
#include "core/host/http.h"
#include "core/host/os/env.h"
#include "core/host/result.h"
#include "core/transfer/transfer_state.h"

namespace vantri {

// Opens an upload's source file for reading without ever waiting on it: a FIFO, socket or
// device fails with "Not a regular file"; other failures are the system's text.
Result<UniqueFd> open_upload_source(os::Env& env, const std::string& path);

// The body of a chunk read through an open handle, with upload_handles locked for the checks.
// Messages: "Upload handle not found: ...", "Chunk range exceeds file size: ...",
// "Seek failed: ...", "Read failed (offset=..., length=...): ...".
Task<Result<http::FileRangeBody>> chunk_from_handle(TransferState& state,
                                                    const std::string& handle_id,
                                                    std::uint64_t offset, std::uint64_t length);

// The body of a chunk read from a file opened by path for this one request.
// Messages: "Cannot open file: ... — does it still exist?", "Cannot read file metadata: ...",
// "Chunk range exceeds file size: ...", "Seek failed: ...",
// "Read failed (offset=..., length=..., fileSize=...): ...". `file_size` receives the size seen.
Result<http::FileRangeBody> chunk_from_path(os::Env& env, const std::string& file_path,
                                            std::uint64_t offset, std::uint64_t length,
                                            std::uint64_t& file_size);

}  // namespace vantri
