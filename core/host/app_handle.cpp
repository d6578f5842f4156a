/*
 * Builds the per-user data path from environment variables and the configured app id, without
 * creating the directory.
 */
#include "core/host/app_handle.h"

#include <cstdlib>

#include "core/host/settings.h"

namespace vantri {

Result<std::filesystem::path> resolve_app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty value counts as unset, as HOME's does below.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home)
      return fail("Cannot resolve the application data directory: HOME is not set");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / settings().app_id;
}

}  // namespace vantri
