// The desktop's keyring as a SecretStore. Each platform backend provides it (gtk/ uses the
// Secret Service through libsecret); null when the platform has none.
#pragma once

#include <memory>

#include "core/shell/app_config.h"
#include "core/shell/session_token.h"

namespace vantri::shell {

std::unique_ptr<SecretStore> make_keyring_store(const Identity& identity);

}  // namespace vantri::shell
