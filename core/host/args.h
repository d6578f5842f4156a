// Decoding of a command's argument object by key and type. Errors name the command and the key.
// Keys the command does not know are ignored; a missing object counts as an empty one.
// Args refers to the argument object; keep that alive while decoding.
//
// A string argument never holds a NUL byte: strings become paths, URLs and header values, where
// the system would cut them short at the NUL and act on a name the caller never gave. Such a
// string is refused here, for every command, as an invalid argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/host/result.h"

namespace vantri {

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}
  Args(std::string_view command, nlohmann::json&& args) = delete;  // would dangle

  Result<std::string> string(std::string_view key) const;
  // A JSON number that is a non-negative integer within 64 bits; nothing else.
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<nlohmann::json> any(std::string_view key) const;
  // Optional values: null and a missing key both mean "not given".
  Result<std::optional<std::string>> opt_string(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<std::optional<bool>> opt_bool(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string has_nul(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view expected,
                      const nlohmann::json& got) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace vantri
