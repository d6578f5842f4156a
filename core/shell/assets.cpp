/*
 * Answers requests for the embedded interface files: serve_asset looks the path up in the table,
 * decompresses the entry into a new string and labels it with types derived from the path's
 * extension. Nothing is cached, so each request decodes its file again. A failure becomes a 404 or
 * 500 response with a plain text body, not an error result.
 */
#include "core/shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace vantri::shell {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
  bool text;
};

constexpr std::array kMimeTypes = {
    MimeEntry{".html", "text/html", true},        MimeEntry{".js", "text/javascript", true},
    MimeEntry{".mjs", "text/javascript", true},   MimeEntry{".css", "text/css", true},
    MimeEntry{".json", "application/json", true}, MimeEntry{".svg", "image/svg+xml", true},
    MimeEntry{".png", "image/png", false},        MimeEntry{".ico", "image/x-icon", false},
    MimeEntry{".woff2", "font/woff2", false},     MimeEntry{".wasm", "application/wasm", false},
};

const MimeEntry* mime_entry(std::string_view path) {
  auto it = std::ranges::find_if(kMimeTypes, [path](const MimeEntry& e) {
    // Something has to stand before the extension: "/a.js" matches, ".js" alone does not. Case
    // counts too, so "/A.JS" falls back to application/octet-stream.
    return path.size() > e.extension.size() && path.ends_with(e.extension);
  });
  return it == kMimeTypes.end() ? nullptr : &*it;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const MimeEntry* e = mime_entry(path);
  return e ? e->mime : "application/octet-stream";
}

std::string content_type_for(std::string_view path) {
  const MimeEntry* e = mime_entry(path);
  if (!e) return "application/octet-stream";
  return e->text ? fmt::format("{}; charset=utf-8", e->mime) : std::string(e->mime);
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  // The path must equal the stored one byte for byte; nothing strips a query or adds a leading
  // slash.
  auto it = std::ranges::find(table, path, &EmbeddedAsset::path);
  return it == table.end() ? nullptr : &*it;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Holds the room in the buffer going in and the bytes written coming out. A stream longer than
  // asset.size fails for lack of room; a shorter one decodes, but is caught by the size comparison
  // below.
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail(fmt::format("Cannot decode the embedded file {}", asset.path));
  }
  return out;
}

AssetResponse serve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  const EmbeddedAsset* asset = find_asset(table, path);
  if (!asset) {
    return {404, "text/plain", "text/plain; charset=utf-8", fmt::format("Not found: {}", path)};
  }
  auto body = decompress(*asset);
  if (!body) return {500, "text/plain", "text/plain; charset=utf-8", std::move(body.error())};
  return {200, std::string(mime_type_for(path)), content_type_for(path), std::move(*body)};
}

}  // namespace vantri::shell
