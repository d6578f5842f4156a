// The check a URL passes before the core acts on it: the HTTP layer fetches only http and https
// URLs, so a command can refuse anything else before it touches the disk for a request that
// would never be made.
#pragma once

#include <string_view>

#include "core/host/result.h"

namespace vantri::http {

// Succeeds for an absolute http or https URL with a host that the client can parse; otherwise
// the reason, worded as the client words it.
Result<void> check_fetchable_url(std::string_view url);

}  // namespace vantri::http
