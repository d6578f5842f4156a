// Value-or-error results used across the core. A command answers with one JSON value or one
// error string; nothing else crosses a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantri {

template <class T>
using Result = std::expected<T, std::string>;

// What every command resolves with: one JSON value, or the whole error report as text.
using CommandResult = Result<nlohmann::json>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace vantri
