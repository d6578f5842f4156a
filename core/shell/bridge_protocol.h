// The wire format between the page's bridge script and the core, and the script as injected. The
// script's source is ui/src/bridge/pageBridge.ts; the build compiles it in as a template
// (page_bridge_template.h) that bridge_script() fills with this launch's values.
//
// The page posts one JSON text per call: {"secret": S, "cmd": NAME, "args": {...}}. S is the
// per-launch secret that only the injected script knows; a call without it is refused before
// anything is looked up. The core answers with one JSON text: {"ok": VALUE} or {"error": TEXT};
// the script turns it into a resolved promise or a promise rejected with the plain string.
//
// A long call (a save of a long transfer list runs to tens of megabytes) is posted in parts of
// kMessagePartChars characters, one after another, each answered before the next is posted, so
// that no single post holds the page: "#part ID INDEX COUNT" and a newline, then that part of the
// call's text. Every part but the last is answered {"ok": null}; the last one, which completes the
// text, is answered as the whole call.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/host/result.h"

namespace vantri::shell {

// A fresh random secret for this launch (hex text, 256 bits from the kernel).
Result<std::string> make_bridge_secret();

struct BridgeCall {
  std::string name;
  nlohmann::json args;  // an object, or null when the page sent none
};

// Decodes one posted message. Fails with a "Not allowed:" message when the secret is missing or
// wrong, and with a short error for anything that is not a well-formed call; a message nested
// deeper than kMaxRequestNesting is refused before it is parsed.
Result<BridgeCall> decode_call(std::string_view message, std::string_view secret);

// The reply text for a result.
std::string encode_reply(const Result<nlohmann::json>& result);

// The length of a message part in characters of the page's text.
inline constexpr std::size_t kMessagePartChars = 256 * 1024;

// Puts a call posted in parts back together. Parts of one call arrive in order; a few calls may be
// in assembly at once. Anything out of order, malformed or beyond the bounds drops that call and
// fails the part.
//
// Thread safety: none; the shell uses it from the main thread only.
class MessageParts {
 public:
  static constexpr std::size_t kMaxCalls = 4;
  static constexpr std::size_t kMaxBytes = std::size_t{512} << 20;  // of all calls in assembly

  static bool is_part(std::string_view message) { return message.starts_with("#part "); }

  // Takes one part: nothing while the call is incomplete, the whole text with its last part.
  Result<std::optional<std::string>> add(std::string_view message);

 private:
  struct Call {
    std::size_t count = 0;
    std::size_t received = 0;
    std::string text;
  };
  std::map<std::string, Call> calls_;
  std::size_t bytes_ = 0;
};

struct BridgeConfig {
  std::string api_origin;
  std::string web_name;
  std::string app_id;
  std::string product_name;
  std::string version;
  // How the page recognises links of the B2 storage service (see is_b2_url).
  std::string b2_host_suffix;
  std::string b2_endpoint_label;
};

// The user script injected at document start into the application's own top-frame page: it
// defines window.__VANTRI__ (invoke, invokeJson, listen, config) and installs the link handler.
// `handler_name` is the script message handler the core registered. The secret, the handler's
// name, the settings and kMessagePartChars go into the template as JSON literals, never as raw
// text.
std::string bridge_script(const BridgeConfig& config, std::string_view secret,
                          std::string_view handler_name);

// The function body that delivers one event to the page's listeners; it expects the arguments
// `event` (string) and `payload` (JSON text), and hands them to the function the script defines
// as window.__VANTRI_DELIVER__.
std::string_view event_delivery_script();

}  // namespace vantri::shell
