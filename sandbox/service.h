// The sandbox's shared state, handed to every route. Service::mu guards the library, the
// upload sessions and the sign-in state; it is never held while a body streams. The fault
// registry and the link signer have their own synchronisation.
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
        link_ttl_seconds(options.link_ttl.count()) {}

  SandboxOptions options;
  std::string base_url;  // set once the port is known, before the first request
  std::string demo_token;
  std::filesystem::path objects_dir;

  std::mutex mu;
  Library library;
  UploadStore uploads;
  AuthState auth;

  LinkSigner signer;
  FaultRegistry faults;
  std::atomic<std::int64_t> ready_delay_ms;
  std::atomic<std::int64_t> link_ttl_seconds;
};

}  // namespace vantri::sandbox
