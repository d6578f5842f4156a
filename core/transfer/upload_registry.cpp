// Chunk requests in flight per transfer, standing upload pauses, and the abort of an upload
// session at the service. Every step below takes one of TransferState's locks and releases it
// before the next; none holds two.
#include "core/transfer/upload_registry.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include <fmt/format.h>

#include "core/host/os/files.h"
#include "core/host/os/text.h"
#include "core/transfer/text_excerpt.h"
#include "core/transfer/upload_send.h"

namespace vantri {

namespace {

constexpr std::size_t kAbortWarningBodyLimit = 300;

// The task of one request. It waits until the request is registered and the pause re-checked, so
// a pause found there means nothing was sent; a cancel that came meanwhile ends it at the send.
Task<std::expected<std::unique_ptr<http::Response>, http::Error>> send_request(
    http::Client& client, http::Request request, std::shared_ptr<detail::Notifier> checked) {
  co_await checked->wait();
  co_return co_await client.send(std::move(request));
}

// Lets the request task go once the registration steps are done, whatever way they end.
struct OpenGate {
  std::shared_ptr<detail::Notifier> gate;
  ~OpenGate() { gate->notify(); }
};

UploadSendError paused_error() {
  return UploadSendError{false, "Upload paused"};
}

// One line on standard error in one write, so lines from concurrent tasks never interleave.
void write_stderr_line(std::string line) {
  line += '\n';
  (void)os::write_all(os::system_env(), STDERR_FILENO, line);
}

}  // namespace

Task<UploadSendResult> send_upload_request(const TransferContext& ctx, http::Client& client,
                                           http::Request request, const std::string& transfer_id) {
  TransferState& state = ctx.state;
  {
    auto paused = co_await state.paused_uploads.lock();
    if (paused->contains(transfer_id)) co_return std::unexpected(paused_error());
  }
  const std::uint64_t number = state.next_upload_request.fetch_add(1);
  auto checked = std::make_shared<detail::Notifier>();
  auto task = spawn(ctx.executor, send_request(client, std::move(request), checked));
  const AbortHandle abort = task.abort_handle();
  {
    OpenGate gate{checked};
    {
      auto requests = co_await state.upload_requests.lock();
      (*requests)[transfer_id][number] = abort;
    }
    // A pause that came after the first check found nothing registered to cancel: catch it here.
    auto paused = co_await state.paused_uploads.lock();
    if (paused->contains(transfer_id)) abort.abort();
  }
  auto outcome = co_await task.join();
  {
    auto requests = co_await state.upload_requests.lock();
    if (auto it = requests->find(transfer_id); it != requests->end()) {
      it->second.erase(number);
      if (it->second.empty()) requests->erase(it);
    }
  }
  if (!outcome) {
    if (outcome.error().cancelled) co_return std::unexpected(paused_error());
    co_return std::unexpected(
        UploadSendError{false, fmt::format("Upload task failed: {}", outcome.error().message)});
  }
  auto& sent = *outcome;
  if (!sent) {
    if (sent.error().kind == http::Error::Kind::body_source) {
      co_return std::unexpected(UploadSendError{true, std::move(sent.error().message)});
    }
    // A cancel that reached the transfer just as it failed still counts as the pause.
    if (abort.is_aborted()) co_return std::unexpected(paused_error());
    co_return std::unexpected(
        UploadSendError{false, fmt::format("Upload request failed: {}", sent.error().message)});
  }
  co_return std::move(*sent);
}

Task<CommandResult> start_upload_transfer(TransferContext ctx, std::string transfer_id) {
  {
    auto paused = co_await ctx.state.paused_uploads.lock();
    paused->erase(transfer_id);
  }
  co_return nlohmann::json(true);
}

Task<CommandResult> pause_upload(TransferContext ctx, std::string transfer_id) {
  {
    auto paused = co_await ctx.state.paused_uploads.lock();
    paused->insert(transfer_id);
  }
  std::unordered_map<std::uint64_t, AbortHandle> in_flight;
  {
    auto requests = co_await ctx.state.upload_requests.lock();
    if (auto it = requests->find(transfer_id); it != requests->end()) {
      in_flight = std::move(it->second);
      requests->erase(it);
    }
  }
  for (const auto& [number, abort] : in_flight) abort.abort();
  co_return nlohmann::json(in_flight.size());
}

Task<CommandResult> pause_all_uploads(TransferContext ctx) {
  // Only transfers with a request in flight now get a standing pause; one that sits between two
  // chunks is left alone.
  std::vector<std::string> ids;
  {
    auto requests = co_await ctx.state.upload_requests.lock();
    ids.reserve(requests->size());
    for (const auto& [id, entry] : *requests) ids.push_back(id);
  }
  {
    auto paused = co_await ctx.state.paused_uploads.lock();
    paused->insert(ids.begin(), ids.end());
  }
  std::size_t count = 0;
  {
    auto requests = co_await ctx.state.upload_requests.lock();
    for (const auto& [id, entry] : *requests) {
      count += entry.size();
      for (const auto& [number, abort] : entry) abort.abort();
    }
    requests->clear();
  }
  co_return nlohmann::json(count);
}

Task<CommandResult> abort_upload(TransferContext, std::string upload_id, std::string api_url,
                                 std::string session_token) {
  http::Request request{
      .method = "POST",
      .url = api_url + "/api/videos/chunked-upload/abort",
      .headers = {{"Authorization", "Bearer " + session_token},
                  {"Content-Type", "application/json"}},
      .body = os::json_text(nlohmann::json{{"uploadId", upload_id}}),
  };
  auto sent = co_await http::get_http_client().send(std::move(request));
  if (!sent) co_return fail(fmt::format("Abort request failed: {}", sent.error().message));
  auto& response = **sent;
  const int status = response.head().status;
  if (status < 200 || status > 299) {
    // The service refused, but the page goes on discarding the upload locally either way.
    std::string body = co_await read_error_excerpt(response, kAbortWarningBodyLimit);
    write_stderr_line(fmt::format("[abort_upload] Warning: server returned {} for upload {}: {}",
                                  http::status_text(status), upload_id, body));
  }
  co_return nlohmann::json(true);
}

}  // namespace vantri
