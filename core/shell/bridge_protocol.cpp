/*
 * Implements both ends of the page's calls. At start-up make_bridge_secret and bridge_script
 * produce the secret and the script that carries it; afterwards decode_call checks a posted text
 * against that secret and encode_reply words the answer. MessageParts sits in front of decode_call
 * for long calls: it checks only the part headers and the order, so the text it puts together
 * still has to be decoded, secret included.
 */
#include "core/shell/bridge_protocol.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "core/host/json_nesting.h"
#include "core/host/os/env.h"
#include "core/host/os/text.h"
#include "core/shell/page_bridge_template.h"

namespace vantri::shell {

namespace {

// Comparison time does not depend on where the texts first differ.
bool same_secret(std::string_view a, std::string_view b) {
  // The loop below indexes b by a's length, so it relies on the two being equal.
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of every pair of bytes; it stays zero only when all of them match.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// The template with each "@NAME@" replaced by its value, in one pass: a value's own text is never
// searched for placeholders (a configured name may contain anything).
std::string fill_placeholders(std::string_view text,
                              const std::map<std::string_view, std::string>& values) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t from = 0;
  for (auto open = text.find('@'); open != std::string_view::npos; open = text.find('@', from)) {
    const auto close = text.find('@', open + 1);
    if (close == std::string_view::npos) break;
    const auto value = values.find(text.substr(open + 1, close - open - 1));
    // An unknown name: only the text up to and including this '@' is copied, since the next '@'
    // may open a real placeholder. In "a@b@CONFIG@" the name "b" is unknown, "a@" is copied, and
    // the search goes on from "b" and finds CONFIG.
    if (value == values.end()) {
      out.append(text.substr(from, open + 1 - from));
      from = open + 1;
      continue;
    }
    out.append(text.substr(from, open - from));
    out.append(value->second);
    from = close + 1;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

Result<std::string> make_bridge_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from where the last call stopped until all 32 are there.
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("Cannot make the bridge secret: {}", os::errno_text(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Two digits for each byte, with a leading zero where needed, so the text is always 64
  // characters long.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

Result<BridgeCall> decode_call(std::string_view message, std::string_view secret) {
  // Refused before parsing: a deeper call could not even be copied (see json_nesting.h).
  if (json_text_depth(message, kMaxRequestNesting) > kMaxRequestNesting) {
    return fail(
        fmt::format("Invalid bridge call: nested deeper than {} levels", kMaxRequestNesting));
  }
  auto doc = nlohmann::json::parse(message, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return fail("Not allowed: the bridge accepts calls only from the application's page");
  }
  auto given = doc.find("secret");
  // An empty expected secret matches nothing, not even an empty one in the message. The type is
  // tested before get_ref, which throws on anything but a string.
  if (secret.empty() || given == doc.end() || !given->is_string() ||
      !same_secret(given->get_ref<const std::string&>(), secret)) {
    return fail("Not allowed: the bridge accepts calls only from the application's page");
  }
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return fail("Invalid bridge call: no command name");
  BridgeCall call{cmd->get<std::string>(), nullptr};
  // Passed on as it came: whether it is an object is not checked here.
  if (auto args = doc.find("args"); args != doc.end()) call.args = std::move(*args);
  return call;
}

std::string encode_reply(const Result<nlohmann::json>& result) {
  // The inner braces form a pair of key and value, which makes this the object {"ok": VALUE} and
  // not an array.
  if (result) return os::json_text(nlohmann::json{{"ok", *result}});
  return os::json_text(nlohmann::json{{"error", result.error()}});
}

std::string bridge_script(const BridgeConfig& config, std::string_view secret,
                          std::string_view handler_name) {
  nlohmann::json cfg = {
      {"apiOrigin", config.api_origin},
      {"webName", config.web_name},
      {"appId", config.app_id},
      {"productName", config.product_name},
      {"version", config.version},
      {"b2HostSuffix", config.b2_host_suffix},
      {"b2EndpointLabel", config.b2_endpoint_label},
  };
  return fill_placeholders(
      page_bridge_template(),
      {
          {"SECRET", os::json_text(nlohmann::json(std::string(secret)))},
          {"HANDLER", os::json_text(nlohmann::json(std::string(handler_name)))},
          {"CONFIG", os::json_text(cfg)},
          {"PART_CHARS", std::to_string(kMessagePartChars)},
      });
}

std::string_view event_delivery_script() {
  // The typeof test makes a delivery do nothing in a page where the function is not defined.
  return "const deliver = window.__VANTRI_DELIVER__;\n"
         "if (typeof deliver === 'function') deliver(event, payload);\n";
}

Result<std::optional<std::string>> MessageParts::add(std::string_view message) {
  const auto bad = [](std::string_view why) {
    return Result<std::optional<std::string>>(fail(fmt::format("Invalid message part: {}", why)));
  };
  const auto newline = message.find('\n');
  if (!is_part(message) || newline == std::string_view::npos) return bad("no header");
  // The 6 is the length of "#part ". That prefix holds no newline, so the subtraction cannot go
  // below zero.
  std::string_view header = message.substr(6, newline - 6);
  std::string_view body = message.substr(newline + 1);
  // "ID INDEX COUNT": an id of letters and digits, two decimal numbers.
  std::array<std::string_view, 3> fields;
  // Missing fields come out empty and fail the checks below; a fourth field is left over in header
  // and is refused there as well.
  for (auto& field : fields) {
    const auto space = header.find(' ');
    field = header.substr(0, space);
    header = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
  }
  const auto number = [](std::string_view text) -> std::optional<std::size_t> {
    // At most nine digits, so the largest value is 999999999 and the sum cannot overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
  };
  const auto& id = fields[0];
  const auto index = number(fields[1]);
  const auto count = number(fields[2]);
  const bool id_ok =
      !id.empty() && id.size() <= 32 &&
      id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
  if (!header.empty() || !id_ok || !index || !count || *count < 2 || *index >= *count) {
    return bad("malformed header");
  }
  const std::string key(id);
  // Keeps bytes_ equal to the summed text sizes of the calls in calls_; an entry erased without
  // this would use up the shared limit for good.
  auto drop = [this](std::map<std::string, Call>::iterator at) {
    bytes_ -= at->second.text.size();
    calls_.erase(at);
  };
  auto at = calls_.find(key);
  // Index 0 starts a call afresh. An unfinished one with the same id goes first, so a restart does
  // not count against kMaxCalls. For later parts, received is also the index expected next: after
  // parts 0 and 1 of 3 only index 2 with count 3 fits.
  if (*index == 0) {
    if (at != calls_.end()) drop(at);
    if (calls_.size() >= kMaxCalls) return bad("too many calls in parts at once");
    at = calls_.emplace(key, Call{.count = *count}).first;
  } else if (at == calls_.end() || at->second.received != *index || at->second.count != *count) {
    // The whole call is given up, so its remaining parts fail too until index 0 starts it again.
    if (at != calls_.end()) drop(at);
    return bad("out of order");
  }
  // The limit covers all calls in assembly together, so a short call can fail because of the
  // others; only the call this part belongs to is dropped.
  if (bytes_ + body.size() > kMaxBytes) {
    drop(at);
    return bad("the call is too long");
  }
  at->second.text.append(body);
  at->second.received++;
  bytes_ += body.size();
  if (at->second.received < at->second.count) return std::optional<std::string>();
  std::string whole = std::move(at->second.text);
  // Counted from whole, because the entry's own text has been moved from and its size no longer
  // tells. That is why drop is not used here.
  bytes_ -= whole.size();
  calls_.erase(at);
  return std::optional<std::string>(std::move(whole));
}

}  // namespace vantri::shell
