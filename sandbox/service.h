// The sandbox's shared state, handed to every route. Service::mu guards the library, the
// upload sessions, the sign-in state and the staged outcomes below; it is never held while a
// body streams. The fault registry and the link signer have their own synchronisation;
// `settings_mu` guards the fixed request id, which every request reads before it routes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "api_common.h"
#include "auth.h"
#include "faults.h"
#include "library.h"
#include "sandbox.h"
#include "storage.h"
#include "uploads.h"

namespace vantri::sandbox {

struct Service {
  Service(SandboxOptions opts, std::string signing_key)
      : options(std::move(opts)),
        signer(std::move(signing_key)),
        ready_delay_ms(options.ready_delay.count()),
        link_ttl_seconds(options.link_ttl.count()),
        strict(options.strict) {}

  SandboxOptions options;
  std::string base_url;  // set once the port is known, before the first request
  std::string demo_token;
  std::filesystem::path objects_dir;

  std::mutex mu;
  Library library;
  UploadStore uploads;
  AuthState auth;

  LinkSigner signer;
  ObjectDigests object_digests;
  FaultRegistry faults;
  std::atomic<std::int64_t> ready_delay_ms;
  std::atomic<std::int64_t> link_ttl_seconds;
  std::atomic<bool> strict;  // the refusals that catch a wrong client (SandboxOptions::strict)

  // What an uploaded video turns into after the ready delay: "ready", or "failed" with
  // `processing_error` as its errorMessage. Guarded by `mu`.
  std::string processing_outcome = "ready";
  std::string processing_error;

  // The id for the next request: the fixed one when a test set it, else a random one.
  std::string next_request_id() {
    {
      std::lock_guard lock(settings_mu);
      if (!fixed_request_id.empty()) return fixed_request_id;
    }
    return random_hex(8);
  }
  std::mutex settings_mu;
  std::string fixed_request_id;

  // Reports a refused request on the refusal log (SandboxOptions::refusal_log), if any.
  void note_refusal(const httplib::Request& req, std::string_view why) const {
    if (!options.refusal_log) return;
    std::string line = "vantri-sandbox: refused " + req.method + " " + req.path + ": ";
    line.append(why);
    line += '\n';
    std::fputs(line.c_str(), options.refusal_log);
    std::fflush(options.refusal_log);
  }
};

}  // namespace vantri::sandbox
