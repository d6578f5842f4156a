/*
 * Turns a JSON argument object into the values a command starter takes, driven by the command's
 * declarations. decode_args() runs first and reports bad input as an error result; the ArgValues
 * getters run afterwards and throw std::logic_error when the starter disagrees with the
 * declarations. An optional argument that was not given is stored as std::monostate, which keeps
 * it distinct from an undeclared key. String and JSON getters move the value out, so take each key
 * once.
 */
#include "core/host/command.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/host/args.h"

namespace vantri {

std::string_view arg_type_name(ArgType type) {
  switch (type) {
    case ArgType::string:
      return "string";
    case ArgType::u64:
      return "u64";
    case ArgType::boolean:
      return "boolean";
    case ArgType::any:
      return "any";
  }
  return "unknown";
}

ArgValues::Value& ArgValues::find(std::string_view key) {
  for (auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::logic_error(fmt::format("argument {} is not declared by its command", key));
}

namespace {

template <class T>
T& as(ArgValues::Value& v, std::string_view key) {
  if (auto* p = std::get_if<T>(&v)) return *p;
  throw std::logic_error(fmt::format("argument {} is taken as another type than declared", key));
}

template <class T>
std::optional<T> opt_as(ArgValues::Value& v, std::string_view key) {
  // Monostate means declared but not given. str() or u64() on such a key throws instead, because
  // as() finds no value of their type.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::move(as<T>(v, key));
}

}  // namespace

std::string ArgValues::str(std::string_view key) {
  return std::move(as<std::string>(find(key), key));
}

std::optional<std::string> ArgValues::opt_str(std::string_view key) {
  return opt_as<std::string>(find(key), key);
}

std::uint64_t ArgValues::u64(std::string_view key) {
  return as<std::uint64_t>(find(key), key);
}

std::optional<std::uint64_t> ArgValues::opt_u64(std::string_view key) {
  return opt_as<std::uint64_t>(find(key), key);
}

std::optional<bool> ArgValues::opt_bool(std::string_view key) {
  return opt_as<bool>(find(key), key);
}

nlohmann::json ArgValues::any(std::string_view key) {
  return std::move(as<nlohmann::json>(find(key), key));
}

Result<ArgValues> decode_args(std::string_view command, std::span<const ArgDecl> decls,
                              const nlohmann::json& args) {
  const Args decoder(command, args);
  ArgValues out;
  for (const ArgDecl& decl : decls) {
    ArgValues::Value value;
    switch (decl.type) {
      case ArgType::string:
        if (decl.optional) {
          auto v = decoder.opt_string(decl.key);
          if (!v) return fail(std::move(v.error()));
          // The outer check is for success, this inner one for presence; when nothing was given,
          // value stays monostate.
          if (*v) value = std::move(**v);
        } else {
          auto v = decoder.string(decl.key);
          if (!v) return fail(std::move(v.error()));
          value = std::move(*v);
        }
        break;
      case ArgType::u64:
        if (decl.optional) {
          auto v = decoder.opt_u64(decl.key);
          if (!v) return fail(std::move(v.error()));
          if (*v) value = **v;
        } else {
          auto v = decoder.u64(decl.key);
          if (!v) return fail(std::move(v.error()));
          value = *v;
        }
        break;
      // The decoder has only an optional boolean getter, so a required one that is absent is
      // caught here, and an explicit null is reported as missing too.
      case ArgType::boolean: {
        auto v = decoder.opt_bool(decl.key);
        if (!v) return fail(std::move(v.error()));
        if (*v) {
          value = **v;
        } else if (!decl.optional) {
          return fail(fmt::format("invalid args `{}` for command `{}`: missing required key {}",
                                  decl.key, command, decl.key));
        }
        break;
      }
      case ArgType::any: {
        // A required "any" accepts null as a value; only a missing key fails.
        auto v = decoder.any(decl.key);
        // The decoder fails only on a missing key, so an optional argument can drop the error.
        if (v) {
          value = std::move(*v);
        } else if (!decl.optional) {
          return fail(std::move(v.error()));
        }
        break;
      }
    }
    // The entry keeps just a view of the key, so the declaration's text must outlive the returned
    // values.
    out.add(decl.key, std::move(value));
  }
  return out;
}

}  // namespace vantri
