// The user interface's files, compiled into the program Brotli-compressed, and the lookup that
// serves them to the web view from memory. The table itself is generated at build time from the
// UI build output (see embed/embed_assets.cpp); the lookup works on any table, so tests can hand
// it their own.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/host/result.h"

namespace vantri::shell {

struct EmbeddedAsset {
  std::string_view path;  // as requested, with its leading slash: "/index.html"
  std::span<const unsigned char> brotli;
  std::size_t size;  // decompressed size in bytes
};

// The table compiled into this program.
std::span<const EmbeddedAsset> embedded_assets();

// The MIME type for a path, from its extension ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view path);
// The Content-Type header value: the MIME type, with a UTF-8 charset for text.
std::string content_type_for(std::string_view path);

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

Result<std::string> decompress(const EmbeddedAsset& asset);

struct AssetResponse {
  int status;  // 200, 404 for an unknown path, 500 when a stored file cannot be decoded
  std::string mime_type;
  std::string content_type;
  std::string body;
};

// What the application scheme answers for `path`.
AssetResponse serve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

}  // namespace vantri::shell
