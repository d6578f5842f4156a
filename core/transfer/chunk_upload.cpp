// upload_chunk_from_handle and upload_chunk_to_url: one PUT of one file range to a pre-signed
// storage URL, answered with the part's ETag and the MD5 of the bytes sent. The range is checked
// and the file positioned before the request goes out; the bytes are then streamed from the file
// as the connection takes them, and hashed from that same read (chunk_digest.h). Where the storage
// names the part by its MD5, the two must agree: a part stored otherwise than it was sent is never
// reported as done.
#include "core/transfer/chunk_upload.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/host/digest.h"
#include "core/host/http.h"
#include "core/host/os/text.h"
#include "core/host/settings.h"
#include "core/transfer/chunk_digest.h"
#include "core/transfer/chunk_source.h"
#include "core/transfer/text_excerpt.h"
#include "core/transfer/upload_send.h"

namespace vantri {

namespace {

constexpr std::size_t kErrorBodyLimit = 500;
constexpr std::string_view kDefaultContentType = "application/octet-stream";

// Words a failure to read the chunk's bytes from its file, given the system's text.
using ReadFailure = std::function<std::string(std::string_view)>;

// The ETag without the double quotes around it; empty when missing or not plain visible text.
std::string bare_etag(const http::Head& head) {
  auto value = head.header("etag");
  if (!value) return {};
  for (char c : *value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  std::string_view etag = *value;
  while (!etag.empty() && etag.front() == '"') etag.remove_prefix(1);
  while (!etag.empty() && etag.back() == '"') etag.remove_suffix(1);
  return std::string(etag);
}

// Whether the storage's ETag for the part is the MD5 of its bytes: 32 hex digits, from a store
// that does not encrypt the part with a key of its own (then the ETag is some other value of the
// same shape).
bool etag_is_md5(const http::Head& head, std::string_view etag) {
  if (!host::is_md5_hex(etag)) return false;
  if (auto sse = head.header("x-amz-server-side-encryption"); sse && sse->starts_with("aws:kms")) {
    return false;
  }
  return !head.header("x-amz-server-side-encryption-customer-algorithm").has_value();
}

Task<CommandResult> put_chunk(TransferContext ctx, const ChunkArgs& args, http::FileRangeBody body,
                              const ReadFailure& read_failure) {
  auto sent_digest = std::make_shared<ChunkDigest>();
  // The engine may still hold the tap after this command ends; the tap owns the digest.
  body.tap = [sent_digest](std::uint64_t position, std::string_view piece) {
    sent_digest->feed(position, piece);
  };
  http::Client& client =
      is_b2_url(args.upload_url) ? http::get_b2_http_client() : http::get_http_client();
  http::Request request{
      .method = "PUT",
      .url = args.upload_url,
      // Content-Length comes from the body's length.
      .headers = {{"Content-Type", args.content_type.value_or(std::string(kDefaultContentType))}},
      .body = std::move(body),
      .metered = http::Direction::send,
  };

  std::unique_ptr<http::Response> response;
  if (args.transfer_id) {
    auto sent = co_await send_upload_request(ctx, client, std::move(request), *args.transfer_id);
    if (!sent) {
      if (sent.error().body_source) co_return fail(read_failure(sent.error().message));
      co_return fail(std::move(sent.error().message));
    }
    response = std::move(*sent);
  } else {
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
      if (sent.error().kind == http::Error::Kind::body_source) {
        co_return fail(read_failure(sent.error().message));
      }
      co_return fail(fmt::format("Upload request failed: {}", sent.error().message));
    }
    response = std::move(*sent);
  }

  const int status = response->head().status;
  if (status < 200 || status > 299) {
    std::string excerpt = co_await read_error_excerpt(*response, kErrorBodyLimit);
    co_return fail(fmt::format("S3 upload returned HTTP {} for chunk (offset={}, len={}): {}",
                               http::status_text(status), args.offset, args.length, excerpt));
  }
  std::string etag = bare_etag(response->head());
  if (etag.empty()) {
    co_return fail(fmt::format("No ETag returned from S3 for chunk (offset={}, len={})",
                               args.offset, args.length));
  }
  auto md5 = co_await sent_digest->finish(args.length);
  if (etag_is_md5(response->head(), etag)) {
    if (!md5) {
      co_return fail(fmt::format(
          "Chunk (offset={}, len={}) cannot be checked: its bytes did not go out in one pass",
          args.offset, args.length));
    }
    if (os::ascii_lower(etag) != *md5) {
      co_return fail(fmt::format(
          "Chunk (offset={}, len={}) was stored altered: sent MD5 {}, storage reports ETag {}",
          args.offset, args.length, *md5, etag));
    }
  }
  nlohmann::json result{{"etag", std::move(etag)}};
  if (md5) result["md5"] = std::move(*md5);
  co_return result;
}

}  // namespace

Task<CommandResult> upload_chunk_from_handle(TransferContext ctx, ChunkArgs args) {
  auto body = co_await chunk_from_handle(ctx.state, args.source, args.offset, args.length);
  if (!body) co_return fail(std::move(body.error()));
  ReadFailure read_failure = [&args](std::string_view error) {
    return fmt::format("Read failed (offset={}, length={}): {}", args.offset, args.length, error);
  };
  co_return co_await put_chunk(ctx, args, std::move(*body), read_failure);
}

Task<CommandResult> upload_chunk_to_url(TransferContext ctx, ChunkArgs args) {
  std::uint64_t file_size = 0;
  auto body = chunk_from_path(*ctx.state.env, args.source, args.offset, args.length, file_size);
  if (!body) co_return fail(std::move(body.error()));
  ReadFailure read_failure = [&args, file_size](std::string_view error) {
    return fmt::format("Read failed (offset={}, length={}, fileSize={}): {}", args.offset,
                       args.length, file_size, error);
  };
  co_return co_await put_chunk(ctx, args, std::move(*body), read_failure);
}

}  // namespace vantri
