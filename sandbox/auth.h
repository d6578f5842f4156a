// Sign-in: the accepted bearer tokens, the OAuth 2.0 device authorization grant with its
// /activate page, and the profile route. AuthState has no lock of its own: every call is made
// under Service::mu.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "api_common.h"

namespace vantri::sandbox {

class HttpServer;
struct Service;

struct DeviceGrant {
  enum class State { pending, approved, denied, used };
  std::string device_code, user_code;
  Clock::time_point expires_at;
  std::optional<Clock::time_point> last_poll;
  State state = State::pending;
  std::string token;  // issued on approval
};

class AuthState {
 public:
  std::set<std::string> tokens;
  std::map<std::string, DeviceGrant> grants;  // by device code
  int interval_seconds = 5;
  int expires_in_seconds = 600;

  DeviceGrant* grant_by_user_code(const std::string& user_code);
};

inline constexpr const char* kClientId = "vantri-downloader";

// Checks the bearer token of a request; on failure writes the 401 answer and returns false.
bool require_auth(Service& service, const httplib::Request& req, httplib::Response& res);

void register_auth_routes(HttpServer& server, Service& service);

}  // namespace vantri::sandbox
