// Bearer tokens, the device authorization grant with its /activate page, and the profile.
#include "auth.h"

#include <fmt/format.h>
#include <algorithm>

#include "http_server.h"
#include "service.h"

namespace vantri::sandbox {
namespace {

// Implements the device sign-in: a client asks for a pair of codes, a person approves or denies
// the user code on the /activate page, and the client polls with the device code until it gets a
// bearer token. A DeviceGrant in service.auth carries that progress between requests, moving from
// pending to approved or denied, and from approved to used once the token is handed over. Approval
// also puts the token into service.auth.tokens, the set that require_auth checks. Grants and
// tokens are read and changed under service.mu, which the handlers take themselves.
constexpr const char* kGrantType = "urn:ietf:params:oauth:grant-type:device_code";
// Letters that cannot be mistaken for one another or spell words, as RFC 8628 suggests.
constexpr std::string_view kUserCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";

// Brings typed and issued codes to one form before they are compared, so "bcdf-ghjk" and "BCDF
// GHJK" both become "BCDFGHJK".
std::string normalise_user_code(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    // std::toupper is undefined for negative values, which a plain char can hold for non-ASCII
    // input, hence the cast to unsigned char first.
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Turns random hex into eight letters with a hyphen after the fourth, using two hex digits per
// letter.
std::string new_user_code() {
  std::string hex = random_hex(8);
  std::string code;
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned v = static_cast<unsigned>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    // The remainder keeps the index inside the 20-letter alphabet: "ff" is 255, 255 % 20 is 15,
    // and index 15 is 'T'.
    code += kUserCodeAlphabet[v % kUserCodeAlphabet.size()];
    if (i == 3) code += '-';
  }
  return code;
}

void oauth_error(httplib::Response& res, int status, std::string_view error,
                 std::string_view description) {
  send_json(res, {{"error", error}, {"error_description", description}}, status);
}

void device_code(Service& service, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json_object(req);
  std::string client_id = body ? json_string(*body, "client_id").value_or("") : "";
  // The application sends it in the JSON body; a lenient sandbox also takes the query key.
  if (client_id.empty() && !service.strict.load()) client_id = req.get_param_value("client_id");
  if (client_id != kClientId) {
    // The refusal is noted with the id that was read, so that a client sending it in the wrong
    // place can be told from one sending the wrong id.
    service.note_refusal(req, "client_id '" + client_id + "' (read from the JSON body)");
    return oauth_error(res, 400, "invalid_client", "Unknown client_id");
  }
  // Held to the end, so that the check for a free user code and the insertion are one step and two
  // requests cannot both take the same code.
  std::lock_guard lock(service.mu);
  auto now = Clock::now();
  // Forget grants that ran out long ago so that the map does not grow without bound.
  std::erase_if(service.auth.grants, [now](const auto& kv) {
    // An expired grant is kept ten more minutes so that a late poll still hears "expired_token"
    // and not "invalid_grant". The sweep runs only when a new code is requested: a grant that
    // expired at 12:10 goes with the first such request after 12:20.
    return kv.second.expires_at + std::chrono::minutes(10) < now;
  });
  DeviceGrant g;
  g.device_code = random_hex(20);
  do {
    // Retries while any grant still in the map has this code, whatever its state, because the
    // activation form finds a grant by user code alone.
    g.user_code = new_user_code();
  } while (service.auth.grant_by_user_code(g.user_code));
  // The expiry is fixed here, so a later change of expires_in_seconds affects new grants only.
  g.expires_at = now + std::chrono::seconds(service.auth.expires_in_seconds);
  std::string uri = service.base_url + "/activate";
  // Built before the grant is moved into the map, since g's strings must not be read after that.
  Json answer = {{"device_code", g.device_code},
                 {"user_code", g.user_code},
                 {"verification_uri", uri},
                 {"verification_uri_complete", uri + "?user_code=" + g.user_code},
                 {"expires_in", service.auth.expires_in_seconds},
                 {"interval", service.auth.interval_seconds}};
  // The map's key is copied from g.device_code before g's contents are moved, because a pair
  // initialises its first member before its second.
  service.auth.grants.emplace(g.device_code, std::move(g));
  send_json(res, answer);
}

// Answers one poll. The order of the checks decides which error a client sees: a used or denied
// grant keeps its own answer even after its expiry time, while an approved one that was not
// collected in time gets "expired_token".
void device_token(Service& service, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json_object(req);
  if (!body) return oauth_error(res, 400, "invalid_request", body.error());
  if (json_string(*body, "client_id").value_or("") != kClientId) {
    return oauth_error(res, 400, "invalid_client", "Unknown client_id");
  }
  if (json_string(*body, "grant_type").value_or("") != kGrantType) {
    return oauth_error(res, 400, "unsupported_grant_type", "Only the device code grant is served");
  }
  std::lock_guard lock(service.mu);
  // A missing device_code is looked up as an empty string, which matches no issued code and so
  // ends in "invalid_grant".
  auto it = service.auth.grants.find(json_string(*body, "device_code").value_or(""));
  if (it == service.auth.grants.end()) {
    return oauth_error(res, 400, "invalid_grant", "Unknown device code");
  }
  DeviceGrant& g = it->second;
  auto now = Clock::now();
  if (g.state == DeviceGrant::State::used) {
    return oauth_error(res, 400, "invalid_grant", "The device code was already used");
  }
  if (g.state == DeviceGrant::State::denied) {
    return oauth_error(res, 400, "access_denied", "The user denied the request");
  }
  if (now >= g.expires_at) return oauth_error(res, 400, "expired_token", "The device code expired");
  if (g.state == DeviceGrant::State::approved) {
    // Set under the lock before answering, so that of two simultaneous polls only one receives the
    // token. The token itself stays in auth.tokens and does not depend on the grant remaining in
    // the map.
    g.state = DeviceGrant::State::used;
    return send_json(
        res, {{"access_token", g.token}, {"token_type", "Bearer"}, {"scope", "library transfers"}});
  }
  // Polls that come much faster than the interval are told to slow down; timer jitter of a
  // well-behaved client stays within the half interval allowed here.
  auto min_gap = std::chrono::milliseconds(service.auth.interval_seconds * 500);
  // The first poll has no predecessor and is never too fast. With an interval of 5 the gap is 5 *
  // 500 = 2500 ms, so a poll 2 s after the last is refused and one 3 s after it is not.
  bool too_fast = g.last_poll && now - *g.last_poll < min_gap;
  // Recorded for refused polls too, so the gap is measured from the latest attempt: a client
  // polling every second keeps getting "slow_down" until it pauses.
  g.last_poll = now;
  if (too_fast) return oauth_error(res, 400, "slow_down", "Polling too frequently");
  oauth_error(res, 400, "authorization_pending", "The user has not yet approved the request");
}

// Wraps a fragment in the shared page layout. The title is escaped here, but body_html is inserted
// as it is, so callers must escape any request data they put into it. Literal braces in the CSS
// are doubled because the text is a fmt format string.
std::string page(std::string_view title, std::string_view body_html) {
  return fmt::format(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{0} · Vantri sandbox</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{{font-family:system-ui,sans-serif;background:#0b0b10;color:#e7e7ee;display:flex;
justify-content:center;padding-top:12vh;margin:0}}
main{{background:#16161f;border:1px solid #2a2a38;border-radius:12px;padding:32px;width:380px}}
h1{{font-size:20px;margin:0 0 8px}} p{{color:#a0a0b4;font-size:14px}}
input{{width:100%;box-sizing:border-box;font:600 24px monospace;letter-spacing:4px;
text-align:center;padding:10px;border-radius:8px;border:1px solid #3a3a4c;background:#0b0b10;
color:#c4b5fd;text-transform:uppercase}}
.row{{display:flex;gap:12px;margin-top:20px}}
button{{flex:1;padding:10px;border-radius:8px;border:0;font-size:15px;cursor:pointer}}
.approve{{background:#7c3aed;color:white}} .deny{{background:#2a2a38;color:#e7e7ee}}
</style></head><body><main><h1>{0}</h1>{1}</main></body></html>
)",
                     html_escape(title), body_html);
}

void activate_page(Service& service, const httplib::Request& req, httplib::Response& res) {
  std::string code = req.get_param_value("user_code");
  std::string hint;
  {
    std::lock_guard lock(service.mu);
    // A visit without a code shows the empty form and no hint. This lookup only chooses the hint;
    // whether the grant can still be decided is checked when the form is submitted.
    if (!code.empty() && !service.auth.grant_by_user_code(code)) {
      hint = "<p>This code is unknown or has expired. Start the sign-in again in the app.</p>";
    }
  }
  std::string body = fmt::format(
      R"(<p>Confirm that this code matches the one shown in Vantri Desktop.</p>{}
<form method="post" action="/activate">
<input name="user_code" value="{}" autocomplete="off" aria-label="User code">
<div class="row"><button class="approve" name="action" value="approve">Approve</button>
<button class="deny" name="action" value="deny">Deny</button></div></form>)",
      hint, html_escape(code));
  // The code came from the query and was escaped for the value attribute above, while the hint is
  // fixed markup and goes in unescaped.
  res.set_content(page("Activate device", body), "text/html; charset=utf-8");
}

// Approval by a person (the form above) or by a test in one request:
//   POST /activate  user_code=ABCD-EFGH&action=approve   (form or JSON body)
void activate_submit(Service& service, const httplib::Request& req, httplib::Response& res) {
  // A page of another site must not be able to approve a sign-in in the user's browser.
  std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && origin != service.base_url && origin != "null") {
    res.status = 403;
    res.set_content(page("Not allowed", "<p>Approvals are accepted from this page only.</p>"),
                    "text/html; charset=utf-8");
    return;
  }
  std::string code, action;
  if (req.get_header_value("Content-Type").starts_with("application/json")) {
    auto body = parse_json_object(req);
    // A body that cannot be parsed leaves the code empty; the lookup then finds nothing and the
    // "Code not valid" page is the answer.
    if (body) {
      code = json_string(*body, "user_code").value_or("");
      action = json_string(*body, "action").value_or("");
    }
  } else {
    code = req.get_param_value("user_code");
    action = req.get_param_value("action");
  }
  std::lock_guard lock(service.mu);
  // The pointer leads into the grants map, so it may be used only while the lock is held.
  DeviceGrant* g = service.auth.grant_by_user_code(code);
  // Only a pending grant can be decided, which makes the first decision final: a second approval
  // cannot issue another token, nor a late denial undo the first.
  if (!g || g->state != DeviceGrant::State::pending || Clock::now() >= g->expires_at) {
    res.status = 400;
    res.set_content(page("Code not valid", "<p>This code is unknown, already used or expired.</p>"),
                    "text/html; charset=utf-8");
    return;
  }
  if (action == "approve") {
    g->state = DeviceGrant::State::approved;
    g->token = "vt_" + random_hex(24);
    // State, token and set change under one lock, so a token that a poll hands out is already
    // accepted by require_auth.
    service.auth.tokens.insert(g->token);
    res.set_content(
        page("Device approved", "<p>You can close this page and return to the app.</p>"),
        "text/html; charset=utf-8");
  } else if (action == "deny") {
    g->state = DeviceGrant::State::denied;
    res.set_content(page("Request denied", "<p>The app will not be signed in.</p>"),
                    "text/html; charset=utf-8");
  } else {
    // An unknown action leaves the grant pending, so the person can still submit the form again.
    res.status = 400;
    res.set_content(page("Choose an action", "<p>Approve or deny the request.</p>"),
                    "text/html; charset=utf-8");
  }
}

void profile(Service& service, const httplib::Request& req, httplib::Response& res) {
  // Must come before the lock below, because require_auth takes service.mu itself.
  if (!require_auth(service, req, res)) return;
  std::lock_guard lock(service.mu);
  const UserProfile& p = service.library.profile;
  Json data = {
      {"id", p.id}, {"displayName", p.display_name}, {"name", p.display_name}, {"email", p.email}};
  data["avatar"] = p.avatar_path.empty() ? Json(nullptr) : Json(service.base_url + p.avatar_path);
  send_data(res, data);
}

}  // namespace

// Scans all grants, since the map is keyed by device code. The caller must hold Service::mu for
// the call and for as long as it uses the pointer; inserting other grants does not invalidate it,
// erasing this one does.
DeviceGrant* AuthState::grant_by_user_code(const std::string& user_code) {
  std::string wanted = normalise_user_code(user_code);
  // Input such as "- -" has nothing left after normalising and counts as no code.
  if (wanted.empty()) return nullptr;
  for (auto& [code, g] : grants) {
    if (normalise_user_code(g.user_code) == wanted) return &g;
  }
  return nullptr;
}

bool require_auth(Service& service, const httplib::Request& req, httplib::Response& res) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  bool ok = false;
  // The scheme is compared exactly, including its case and single space, and the rest of the
  // header must equal an issued token character for character.
  if (header.starts_with(kBearer)) {
    std::string token = header.substr(kBearer.size());
    std::lock_guard lock(service.mu);
    ok = service.auth.tokens.contains(token);
  }
  if (!ok) {
    res.set_header("WWW-Authenticate", "Bearer");
    send_error(res, 401, "Unauthorized", "A valid bearer token is required");
  }
  return ok;
}

void register_auth_routes(HttpServer& server, Service& service) {
  // Adapts a plain handler function to the server's callback type. The callbacks keep a reference
  // to the Service, so it must outlive the server's routes.
  auto bind = [&service](void (*fn)(Service&, const httplib::Request&, httplib::Response&)) {
    return [&service, fn](const httplib::Request& req, httplib::Response& res) {
      fn(service, req, res);
    };
  };
  server.Post("/api/auth/device/code", bind(device_code));
  server.Post("/api/auth/device/token", bind(device_token));
  server.Get("/activate", bind(activate_page));
  server.Post("/activate", bind(activate_submit));
  server.Get("/api/user/profile", bind(profile));
}

}  // namespace vantri::sandbox
