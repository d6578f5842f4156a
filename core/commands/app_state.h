// The process-wide state handed to commands: the file services' state and the transfer engine's
// state, side by side. One instance per process, created before the event loop starts and never
// replaced; nothing in it is persisted.
//
// Locking contract: each module states its own (files_state.h, transfer_state.h). No operation
// holds locks of both at once; the command table takes none.
#pragma once

#include "core/files/files_state.h"
#include "core/transfer/transfer_state.h"

namespace vantri {

struct AppState {
  FilesState files;
  TransferState transfer;
};

using AppContext = CommandContext<AppState>;

}  // namespace vantri
