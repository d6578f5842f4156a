/*
 * Looks up one key at a time in a command's JSON arguments and returns either a typed value or an
 * error text. The public getters start with find(), where a null pointer means the key is absent,
 * and check the JSON type before reading it. No call changes the object, so keys may be read in
 * any order and repeatedly.
 */
#include "core/host/args.h"

#include <fmt/format.h>

namespace vantri {

namespace {

std::string_view type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::number_integer:
      // Parsed non-negative integers are stored as unsigned, but a value built in C++ from a
      // signed int stays number_integer, so the sign has to be checked.
      return v.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    case nlohmann::json::value_t::number_float:
      return "a floating-point number";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

}  // namespace

const nlohmann::json* Args::find(std::string_view key) const {
  // Covers null, arrays and scalars alike: required keys then fail as missing and optional ones
  // come back empty.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string Args::missing(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: missing required key {}", key, command_,
                     key);
}

std::string Args::invalid(std::string_view key, std::string_view expected,
                          const nlohmann::json& got) const {
  return fmt::format("invalid args `{}` for command `{}`: expected {}, got {}", key, command_,
                     expected, type_name(got));
}

std::string Args::has_nul(std::string_view key) const {
  return fmt::format(
      "invalid args `{}` for command `{}`: Invalid argument (the string holds a "
      "NUL byte)",
      key, command_);
}

Result<std::string> Args::string(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_string()) return fail(invalid(key, "a string", *v));
  const auto& text = v->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) return fail(has_nul(key));
  return text;
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return fail(missing(key));
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // Signed storage does not mean negative: json(5) made from an int yields 5 here, while -1 and
  // 5.0 fall through to the error.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return fail(invalid(key, "an unsigned 64-bit integer", *v));
}

Result<nlohmann::json> Args::any(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return fail(missing(key));
  return *v;
}

Result<std::optional<std::string>> Args::opt_string(std::string_view key) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(invalid(key, "a string or null", *v));
  const auto& text = v->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) return fail(has_nul(key));
  return std::optional<std::string>(text);
}

Result<std::optional<std::uint64_t>> Args::opt_u64(std::string_view key) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  auto n = u64(key);
  // Replaces the message from u64() with one that mentions null. The key is known to exist, so
  // only a wrong type can fail here.
  if (!n) return fail(invalid(key, "an unsigned 64-bit integer or null", *v));
  return std::optional<std::uint64_t>(*n);
}

Result<std::optional<bool>> Args::opt_bool(std::string_view key) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return fail(invalid(key, "a boolean or null", *v));
  return std::optional<bool>(v->get<bool>());
}

}  // namespace vantri
