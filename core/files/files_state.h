// The state the file services keep for the life of the process: the lock that serialises every
// read and write of the transfer state file. One instance, inside the application's state.
//
// Locking contract: `state_file_lock` is an asynchronous mutex held by get_download_state and
// save_download_state for their whole run; nothing else takes it, and no holder takes another
// lock while holding it.
#pragma once

#include <variant>

#include "core/host/async.h"
#include "core/host/command.h"
#include "core/host/os/env.h"

namespace vantri {

struct FilesState {
  // Serialises every read and write of the transfer state file.
  Locked<std::monostate> state_file_lock;
  // The state store's file calls: the real system unless a test puts a failing one in front.
  // Set before any command runs; never changed afterwards.
  os::Env* env = &os::system_env();
};

using FilesContext = CommandContext<FilesState>;

}  // namespace vantri
