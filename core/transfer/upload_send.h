// send_upload_request: how a chunk request with a transfer id goes out under the upload pause
// control. The request is registered in upload_requests while it is in flight, so that
// pause_upload and pause_all_uploads can cancel it, and a standing pause refuses it before
// anything is sent.
#pragma once

#include <memory>
#include <string>

#include "core/host/http.h"
#include "core/transfer/transfer_state.h"

namespace vantri {

struct UploadSendError {
  // The request body could not be read from its file; `message` is the system's text and the
  // chunk command words the failure as a read. Otherwise `message` is the command's whole message.
  bool body_source = false;
  std::string message;
};

using UploadSendResult = std::expected<std::unique_ptr<http::Response>, UploadSendError>;

// Sends `request` with `client` and waits for the response headers. Ends with "Upload paused"
// (a pause stands, or came while the request was in flight), "Upload request failed: {}" or
// "Upload task failed: {}".
Task<UploadSendResult> send_upload_request(const TransferContext& ctx, http::Client& client,
                                           http::Request request, const std::string& transfer_id);

}  // namespace vantri
