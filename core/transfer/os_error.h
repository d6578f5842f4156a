// The operating system's own text for an errno value, as the engine's messages quote it.
#pragma once

#include <string>
#include <system_error>

namespace vantri {

inline std::string os_error_text(int error) {
  return std::system_category().message(error);
}

}  // namespace vantri
