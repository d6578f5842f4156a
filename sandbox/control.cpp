// Control routes: fault rules, link expiry, forgetting upload sessions, run-time settings.
#include "control.h"

#include "http_server.h"
#include "service.h"

namespace vantri::sandbox {
namespace {

// Control calls change the server's behaviour, so a browser page must not be able to send
// them without a preflight: only JSON bodies are accepted, which no plain form can send.
bool json_request(const httplib::Request& req, httplib::Response& res) {
  if (req.body.empty() || req.get_header_value("Content-Type").starts_with("application/json")) {
    return true;
  }
  send_error(res, 415, "Control requests take a JSON body (Content-Type: application/json)");
  return false;
}

Json config_json(Service& s) {
  std::lock_guard lock(s.mu);
  return {{"readyDelayMs", s.ready_delay_ms.load()},
          {"linkTtlSeconds", s.link_ttl_seconds.load()},
          {"deviceIntervalSeconds", s.auth.interval_seconds},
          {"deviceExpiresInSeconds", s.auth.expires_in_seconds}};
}

}  // namespace

void register_control_routes(HttpServer& server, Service& service) {
  Service& s = service;
  server.Get("/__control/faults", [&s](const httplib::Request&, httplib::Response& res) {
    send_data(res, s.faults.list());
  });
  server.Post("/__control/faults", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!json_request(req, res)) return;
    auto body = parse_json_object(req);
    if (!body) return send_error(res, 400, body.error());
    // One rule, or {"faults": [rule, …]}.
    Json rules = body->contains("faults") ? (*body)["faults"] : Json::array({*body});
    if (!rules.is_array()) return send_error(res, 400, "faults must be an array");
    Json added = Json::array();
    for (const auto& rule_json : rules) {
      auto rule = s.faults.add(rule_json);
      if (!rule) return send_error(res, 400, rule.error());
      added.push_back(*rule);
    }
    send_data(res, body->contains("faults") ? added : added[0], 201);
  });
  server.Delete("/__control/faults", [&s](const httplib::Request&, httplib::Response& res) {
    s.faults.clear();
    send_data(res, {{"cleared", true}});
  });
  server.Post("/__control/expire-links", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!json_request(req, res)) return;
    s.signer.expire_all();
    send_data(res, {{"expired", true}});
  });
  server.Post("/__control/forget-uploads",
              [&s](const httplib::Request& req, httplib::Response& res) {
                if (!json_request(req, res)) return;
                std::lock_guard lock(s.mu);
                auto count = s.uploads.sessions.size();
                s.uploads.forget_all();
                send_data(res, {{"forgotten", count}});
              });
  server.Get("/__control/uploads", [&s](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    Json list = Json::array();
    for (const auto& [id, u] : s.uploads.sessions) {
      list.push_back({{"uploadId", id},
                      {"filename", u.filename},
                      {"totalChunks", u.total_chunks},
                      {"storedParts", u.parts.size()},
                      {"confirmedChunks", u.confirmed.size()}});
    }
    send_data(res, list);
  });
  server.Get("/__control/config", [&s](const httplib::Request&, httplib::Response& res) {
    send_data(res, config_json(s));
  });
  server.Post("/__control/config", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!json_request(req, res)) return;
    auto body = parse_json_object(req);
    if (!body) return send_error(res, 400, body.error());
    auto number = [&](const char* key, std::uint64_t max) -> Result<std::optional<std::uint64_t>> {
      if (!body->contains(key)) return std::optional<std::uint64_t>{};
      auto v = json_u64(*body, key);
      if (!v || *v > max)
        return std::unexpected(std::string(key) + " must be a number up to " + std::to_string(max));
      return v;
    };
    auto ready = number("readyDelayMs", 86'400'000);
    auto ttl = number("linkTtlSeconds", 7 * 86'400);
    auto interval = number("deviceIntervalSeconds", 600);
    auto expires = number("deviceExpiresInSeconds", 86'400);
    for (const auto* r : {&ready, &ttl, &interval, &expires}) {
      if (!*r) return send_error(res, 400, r->error());
    }
    if (*ready) s.ready_delay_ms = static_cast<std::int64_t>(**ready);
    if (*ttl) s.link_ttl_seconds = static_cast<std::int64_t>(**ttl);
    {
      std::lock_guard lock(s.mu);
      if (*interval) s.auth.interval_seconds = static_cast<int>(**interval);
      if (*expires) s.auth.expires_in_seconds = static_cast<int>(**expires);
    }
    send_data(res, config_json(s));
  });
}

}  // namespace vantri::sandbox
