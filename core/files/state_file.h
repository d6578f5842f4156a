// The synchronous core of the state store: one read and one write of the state file, without the
// lock. The commands in state_store.h wrap them in `state_file_lock`; anything else calling them
// must make sure it is the only reader and writer of these files.
#pragma once

#include <nlohmann/json.hpp>

#include "core/host/app_handle.h"
#include "core/host/os/env.h"
#include "core/host/result.h"

namespace vantri::files {

// The stored value, the backup's when the current file does not parse, or {} when nothing is
// stored.
Result<nlohmann::json> read_state_file(os::Env& env, const AppHandle& app);

// Replaces the stored value durably, backing up the previous one when it is valid.
Result<void> write_state_file(os::Env& env, const AppHandle& app, const nlohmann::json& state);

}  // namespace vantri::files
