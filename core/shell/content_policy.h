// The content security policy sent with every document of the application's scheme. Scripts and
// style sheets come only from the application itself (no inline script, no eval, no inline
// style sheet), nothing is embedded from elsewhere, and the page talks only to the service
// and to secure origins. The service's origin is the effective one from the settings, so a
// service on a loopback port over plain http (the sandbox) is reachable too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantri::shell {

// The origin of an http or https URL in the form a policy's source list takes
// ("http://127.0.0.1:43121"), or nullopt when `url` is not a plain http(s) URL with a host.
// Anything that could break out of a source expression (blanks, ';', ',', quotes, user info) is
// refused rather than copied into the policy.
std::optional<std::string> policy_origin(std::string_view url);

// The policy for the application's document when the service lives at `api_origin`.
std::string content_security_policy(std::string_view api_origin);

}  // namespace vantri::shell
