// Control routes: fault rules, link expiry, forgetting upload sessions, staged video states and
// record shapes, run-time settings.
#include "control.h"

#include <fmt/format.h>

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
  // The answer is complete once this returns false, so callers return at once and leave res alone.
  send_error(res, 415, "Control requests take a JSON body (Content-Type: application/json)");
  return false;
}

// Takes settings_mu and mu one after the other, never together, so a caller must hold neither of
// them. An empty fixed_request_id, which means a random id per request, is reported as null.
Json config_json(Service& s) {
  std::string request_id;
  {
    std::lock_guard lock(s.settings_mu);
    request_id = s.fixed_request_id;
  }
  std::lock_guard lock(s.mu);
  return {{"readyDelayMs", s.ready_delay_ms.load()},
          {"linkTtlSeconds", s.link_ttl_seconds.load()},
          {"deviceIntervalSeconds", s.auth.interval_seconds},
          {"deviceExpiresInSeconds", s.auth.expires_in_seconds},
          {"strict", s.strict.load()},
          {"requestId", request_id.empty() ? Json(nullptr) : Json(request_id)},
          {"processingOutcome", s.processing_outcome},
          {"processingError", s.processing_error}};
}

bool is_hex(const std::string& text) {
  // Accepts 1 to 64 lower-case digits. Empty text is refused because an empty id already stands
  // for "no fixed id" in the settings.
  return !text.empty() && text.size() <= 64 &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Applies the staged state and shape keys of `body` to `v` (see sandbox/README.md).
Result<void> stage_video(Video& v, const Json& body) {
  // Here and for the keys below, an absent key leaves its field as it was; null counts as a value
  // only where the check allows it.
  if (auto it = body.find("status"); it != body.end()) {
    if (!it->is_string() && !it->is_null()) return std::unexpected("status must be text or null");
    // null: a record without status. A staged status is final: nothing settles over it.
    v.status = it->is_string() ? it->get<std::string>() : "";
    v.ready_at.reset();
  }
  if (auto it = body.find("errorMessage"); it != body.end()) {
    if (!it->is_string() && !it->is_null())
      return std::unexpected("errorMessage must be text or null");
    v.error_message = it->is_string() ? it->get<std::string>() : "";
  }
  if (auto it = body.find("filename"); it != body.end()) {
    if (!it->is_string()) return std::unexpected("filename must be text");
    v.filename = it->get<std::string>();
  }
  // contains tells a missing size, which is fine, from one that json_u64 cannot read as a byte
  // count, which is an error.
  if (body.contains("size")) {
    auto size = json_u64(body, "size");
    if (!size) return std::unexpected("size must be a byte count");
    v.size = *size;
    v.size_as_text = false;
  }
  if (auto it = body.find("numbersAsText"); it != body.end()) {
    if (!it->is_boolean()) return std::unexpected("numbersAsText must be true or false");
    v.numbers_as_text = it->get<bool>();
  }
  if (auto it = body.find("patch"); it != body.end()) {
    if (!it->is_object() && !it->is_null())
      return std::unexpected("patch must be an object or null");
    // Replaces the earlier patch as a whole instead of merging into it, and null takes it away.
    v.patch = *it;
  }
  return {};
}

// POST /__control/videos: adds `count` videos (default 1) to a project or one of its folders.
void add_videos(Service& s, const Json& body, httplib::Response& res) {
  auto project_id = json_string(body, "projectId");
  // A missing count becomes 1, while one that is present but unreadable stays empty and is refused
  // below together with 0 and anything above 100000.
  auto count = body.contains("count") ? json_u64(body, "count") : std::optional<std::uint64_t>(1);
  if (!project_id) return send_error(res, 400, "projectId is required");
  if (!count || *count == 0 || *count > 100'000) {
    return send_error(res, 400, "count must be between 1 and 100000");
  }
  // Held through the whole loop, so other requests that take the lock see either none or all of
  // the new videos.
  std::lock_guard lock(s.mu);
  if (!s.library.project(*project_id)) return send_error(res, 404, "Project not found");
  std::optional<std::string> folder_id;
  if (auto f = json_string(body, "folderId")) {
    const Folder* folder = s.library.folder(*f);
    // The folder must belong to the named project; otherwise a video could point to a project and
    // a folder that do not go together.
    if (!folder || folder->project_id != *project_id)
      return send_error(res, 404, "Folder not found");
    folder_id = *f;
  }
  auto now = Clock::now();
  Json ids = Json::array();
  for (std::uint64_t i = 0; i < *count; ++i) {
    // Each record starts with defaults, and stage_video then overrides those the body names. It
    // must run after the defaults are set, or they would overwrite the staged values.
    Video v;
    v.id = s.library.new_id("vid");
    v.project_id = *project_id;
    v.folder_id = folder_id;
    // The id makes default names distinct; a filename in the body is given to all the videos of
    // the call.
    v.filename = fmt::format("staged_{}.mp4", v.id);
    v.status = "ready";
    v.size = 1 << 20;
    v.duration = 30;
    // Newer than everything seeded, in the order of creation.
    v.created_at = v.updated_at = now + std::chrono::milliseconds(i);
    // Each round checks the same body, so a bad key already fails on the first video, before
    // anything has been added to the library.
    if (auto staged = stage_video(v, body); !staged) return send_error(res, 400, staged.error());
    // Must precede the emplace, which moves v and leaves its id unspecified.
    ids.push_back(v.id);
    s.library.videos.emplace(v.id, std::move(v));
  }
  send_data(res, {{"ids", ids}}, 201);
}

}  // namespace

void register_control_routes(HttpServer& server, Service& service) {
  // The handlers capture the Service object through this reference, not the local name, so they
  // stay valid after this function returns, as long as the Service itself lives.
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
    // Only the list form can fail here, since a single rule was wrapped in an array above.
    if (!rules.is_array()) return send_error(res, 400, "faults must be an array");
    Json added = Json::array();
    for (const auto& rule_json : rules) {
      auto rule = s.faults.add(rule_json);
      if (!rule) return send_error(res, 400, rule.error());
      added.push_back(*rule);
    }
    // The answer mirrors the request: a list for "faults", even an empty one, and a bare object
    // for a single rule. added[0] exists in that case because the wrapped array holds exactly one
    // rule.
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
                // Counted before the sessions are forgotten and under the same lock, so no session
                // can be added in between and the number matches what was dropped.
                auto count = s.uploads.sessions.size();
                s.uploads.forget_all();
                send_data(res, {{"forgotten", count}});
              });
  server.Get("/__control/uploads", [&s](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    // Starts as an array so that having no sessions gives [] and not null.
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
  server.Get("/__control/upload-tally", [&s](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    // Starts as an object for the same reason: an empty tally is {} and not null.
    Json tally = Json::object();
    for (const auto& [name, t] : s.uploads.tally) {
      tally[name] = {{"sessions", t.sessions},
                     {"partsStored", t.parts_stored},
                     {"confirmedResent", t.confirmed_resent}};
    }
    send_data(res, tally);
  });
  server.Post("/__control/videos", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!json_request(req, res)) return;
    auto body = parse_json_object(req);
    if (!body) return send_error(res, 400, body.error());
    // Called without the lock, because add_videos takes s.mu itself after checking the body's
    // basic fields.
    add_videos(s, *body, res);
  });
  // The pattern captures one path segment as the video id, so the plain /__control/videos route
  // above does not overlap with it.
  server.Post(R"(/__control/videos/([^/]+))",
              [&s](const httplib::Request& req, httplib::Response& res) {
                if (!json_request(req, res)) return;
                auto body = parse_json_object(req);
                if (!body) return send_error(res, 400, body.error());
                std::lock_guard lock(s.mu);
                // Changes that are due by now are made first, so that the staged values are
                // written on top of an up-to-date record.
                s.library.settle(Clock::now());
                Video* v = s.library.video(req.matches[1]);
                if (!v) return send_error(res, 404, "Video not found");
                if (auto staged = stage_video(*v, *body); !staged) {
                  return send_error(res, 400, staged.error());
                }
                send_data(res, s.library.video_json(*v, s.base_url));
              });
  server.Get("/__control/config", [&s](const httplib::Request&, httplib::Response& res) {
    send_data(res, config_json(s));
  });
  server.Post("/__control/config", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!json_request(req, res)) return;
    auto body = parse_json_object(req);
    if (!body) return send_error(res, 400, body.error());
    // Tells three cases apart: a missing key gives a result holding an empty optional (leave the
    // setting alone), a valid one holds the number, and anything else is an error. The limit
    // itself is allowed: linkTtlSeconds may be 604800, but 604801 is refused.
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
    // Goes through pointers so that the four results are inspected in place and not copied. The
    // first bad number in this order is the one reported.
    for (const auto* r : {&ready, &ttl, &interval, &expires}) {
      if (!*r) return send_error(res, 400, r->error());
    }
    // From here on values are only parsed into locals. Nothing is stored until every key has
    // passed, so a refused request changes no setting.
    std::optional<bool> strict;
    if (auto it = body->find("strict"); it != body->end()) {
      if (!it->is_boolean()) return send_error(res, 400, "strict must be true or false");
      strict = it->get<bool>();
    }
    std::optional<std::string> request_id;
    if (auto it = body->find("requestId"); it != body->end()) {
      // null goes back to a random id per request.
      if (!it->is_null() && !(it->is_string() && is_hex(it->get<std::string>()))) {
        return send_error(res, 400, "requestId must be lower-case hex (up to 64 digits) or null");
      }
      // The outer optional says whether the key was sent; the empty string inside it is the stored
      // form of null.
      request_id = it->is_null() ? "" : it->get<std::string>();
    }
    std::optional<std::string> outcome;
    if (auto it = body->find("processingOutcome"); it != body->end()) {
      if (!it->is_string() || (*it != "ready" && *it != "failed")) {
        return send_error(res, 400, "processingOutcome must be \"ready\" or \"failed\"");
      }
      outcome = it->get<std::string>();
    }
    auto processing_error = json_string(*body, "processingError");
    // json_string yields nothing both for a missing key and for a value that is not text, so
    // contains is needed to refuse only the second.
    if (body->contains("processingError") && !processing_error) {
      return send_error(res, 400, "processingError must be text");
    }
    if (strict) s.strict = *strict;
    if (request_id) {
      // Released before s.mu is taken below, so the two locks are never nested here and no order
      // between them has to be kept.
      std::lock_guard lock(s.settings_mu);
      s.fixed_request_id = *request_id;
    }
    // The first dereference gives the optional and the second the number. The test is for
    // presence, not value, so an explicit 0 is stored.
    if (*ready) s.ready_delay_ms = static_cast<std::int64_t>(**ready);
    if (*ttl) s.link_ttl_seconds = static_cast<std::int64_t>(**ttl);
    {
      // The block ends before the answer is built, because config_json takes s.mu itself.
      std::lock_guard lock(s.mu);
      // The limits of 600 and 86400 keep both casts within int. A new interval applies to running
      // grants at their next poll, while a new lifetime applies only to grants issued afterwards.
      if (*interval) s.auth.interval_seconds = static_cast<int>(**interval);
      if (*expires) s.auth.expires_in_seconds = static_cast<int>(**expires);
      if (outcome) s.processing_outcome = *outcome;
      if (processing_error) s.processing_error = *processing_error;
    }
    // Reads the settings back instead of echoing the request, so the answer also shows those that
    // were not sent.
    send_data(res, config_json(s));
  });
}

}  // namespace vantri::sandbox
