#include "core/shell/bridge_protocol.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "core/host/json_nesting.h"
#include "core/host/os/env.h"
#include "core/host/os/text.h"

namespace vantri::shell {

namespace {

// Comparison time does not depend on where the texts first differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// The script's text. Placeholders are replaced by JSON literals, never by raw text.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  const secret = @SECRET@;
  const handler = window.webkit.messageHandlers[@HANDLER@];
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const listeners = new Map();

  function call(cmd, args) {
    let text;
    try {
      text = stringify({ secret, cmd: String(cmd), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(`Invalid arguments for ${cmd}: ${String(error)}`);
    }
    return send(text);
  }

  // The same with the arguments already in JSON text (a caller that keeps the text of a long
  // document between calls); text that is not JSON fails in the core like any malformed call.
  function callJson(cmd, argsText) {
    if (typeof argsText !== "string") return Promise.reject(`Invalid arguments for ${cmd}: not JSON text`);
    return send(`{"secret":${stringify(secret)},"cmd":${stringify(String(cmd))},"args":${argsText}}`);
  }

  // A long call goes in parts (see bridge_protocol.h), each posted once the one before was
  // answered, never splitting a character's two halves; a failed part ends the call with its answer.
  const partChars = @PART_CHARS@;
  let partCalls = 0;
  async function postInParts(text) {
    const id = (++partCalls).toString(36);
    const cuts = [0];
    while (text.length - cuts[cuts.length - 1] > partChars) {
      let end = cuts[cuts.length - 1] + partChars;
      const unit = text.charCodeAt(end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end--;
      cuts.push(end);
    }
    cuts.push(text.length);
    const count = cuts.length - 1;
    for (let i = 0; i < count; i++) {
      const reply = await post(`#part ${id} ${i} ${count}\n` + text.slice(cuts[i], cuts[i + 1]));
      if (i === count - 1 || hasOwn.call(parse(reply), "error")) return reply;
    }
  }

  function send(text) {
    return (text.length > partChars ? postInParts(text) : post(text)).then(
      (reply) => {
        const answer = parse(reply);
        if (hasOwn.call(answer, "error")) throw String(answer.error);
        return answer.ok;
      },
      (error) => {
        throw String(error && error.message ? error.message : error);
      },
    );
  }

  function listen(event, callback) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = (payload) => callback(payload);
    set.add(entry);
    if (set.size === 1) call("event.listen", { event: name }).catch(() => {});
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      set.delete(entry);
      if (set.size === 0) {
        listeners.delete(name);
        call("event.unlisten", { event: name }).catch(() => {});
      }
    };
  }

  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    const payload = parse(payloadText);
    for (const entry of Array.from(set)) {
      try {
        entry(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const bridge = Object.freeze({
    invoke: (cmd, args) => call(cmd, args),
    invokeJson: (cmd, argsText) => callJson(cmd, argsText),
    listen,
    config: Object.freeze(@CONFIG@),
  });
  Object.defineProperty(window, "__VANTRI__", { value: bridge, enumerable: false });
  Object.defineProperty(window, "__VANTRI_DELIVER__", { value: deliver, enumerable: false });

  // Anchors that open a new window and point outside the application go to the system's
  // handlers instead of a second web view.
  const external = /^(https?:\/\/|mailto:|tel:)/i;
  function onClick(event) {
    let node = event.target;
    while (node && !(node.nodeType === 1 && node.localName === "a")) node = node.parentNode;
    if (!node) return;
    const href = node.href;
    if (typeof href !== "string" || href === "" || !external.test(href)) return;
    if (node.target !== "_blank") return;
    event.preventDefault();
    call("shell.open", { url: href }).catch(() => {});
  }
  function install() {
    (document.body || document.documentElement).addEventListener("click", onClick);
  }
  if (document.readyState === "interactive" || document.readyState === "complete") install();
  else document.addEventListener("DOMContentLoaded", install, { once: true });
})();
)JS";

void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

Result<std::string> make_bridge_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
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
  if (secret.empty() || given == doc.end() || !given->is_string() ||
      !same_secret(given->get_ref<const std::string&>(), secret)) {
    return fail("Not allowed: the bridge accepts calls only from the application's page");
  }
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return fail("Invalid bridge call: no command name");
  BridgeCall call{cmd->get<std::string>(), nullptr};
  if (auto args = doc.find("args"); args != doc.end()) call.args = std::move(*args);
  return call;
}

std::string encode_reply(const Result<nlohmann::json>& result) {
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
  std::string text(kScript);
  replace(text, "@SECRET@", os::json_text(nlohmann::json(std::string(secret))));
  replace(text, "@HANDLER@", os::json_text(nlohmann::json(std::string(handler_name))));
  replace(text, "@CONFIG@", os::json_text(cfg));
  replace(text, "@PART_CHARS@", std::to_string(kMessagePartChars));
  return text;
}

std::string_view event_delivery_script() {
  return "const deliver = window.__VANTRI_DELIVER__;\n"
         "if (typeof deliver === 'function') deliver(event, payload);\n";
}

Result<std::optional<std::string>> MessageParts::add(std::string_view message) {
  const auto bad = [](std::string_view why) {
    return Result<std::optional<std::string>>(fail(fmt::format("Invalid message part: {}", why)));
  };
  const auto newline = message.find('\n');
  if (!is_part(message) || newline == std::string_view::npos) return bad("no header");
  std::string_view header = message.substr(6, newline - 6);
  std::string_view body = message.substr(newline + 1);
  // "ID INDEX COUNT": an id of letters and digits, two decimal numbers.
  std::array<std::string_view, 3> fields;
  for (auto& field : fields) {
    const auto space = header.find(' ');
    field = header.substr(0, space);
    header = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
  }
  const auto number = [](std::string_view text) -> std::optional<std::size_t> {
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
  auto drop = [this](std::map<std::string, Call>::iterator at) {
    bytes_ -= at->second.text.size();
    calls_.erase(at);
  };
  auto at = calls_.find(key);
  if (*index == 0) {
    if (at != calls_.end()) drop(at);
    if (calls_.size() >= kMaxCalls) return bad("too many calls in parts at once");
    at = calls_.emplace(key, Call{.count = *count}).first;
  } else if (at == calls_.end() || at->second.received != *index || at->second.count != *count) {
    if (at != calls_.end()) drop(at);
    return bad("out of order");
  }
  if (bytes_ + body.size() > kMaxBytes) {
    drop(at);
    return bad("the call is too long");
  }
  at->second.text.append(body);
  at->second.received++;
  bytes_ += body.size();
  if (at->second.received < at->second.count) return std::optional<std::string>();
  std::string whole = std::move(at->second.text);
  bytes_ -= whole.size();
  calls_.erase(at);
  return std::optional<std::string>(std::move(whole));
}

}  // namespace vantri::shell
