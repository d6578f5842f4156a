// One chunk of a file sent with one PUT to a pre-signed storage URL; answers the part's ETag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/transfer/transfer_state.h"

namespace vantri {

struct ChunkArgs {
  std::string source;  // handle id or file path, depending on the command
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string upload_url;
  std::optional<std::string> content_type;
  std::optional<std::string> transfer_id;
};

Task<CommandResult> upload_chunk_from_handle(TransferContext ctx, ChunkArgs args);
Task<CommandResult> upload_chunk_to_url(TransferContext ctx, ChunkArgs args);

}  // namespace vantri
