// The state the file services keep for the life of the process: the lock that serialises every
// read and write of the transfer state file, and the threads that do their blocking file-system
// work. One instance, inside the application's state.
//
// Locking contract: `state_file_lock` is an asynchronous mutex held by get_download_state,
// get_download_state_page, save_download_state and save_download_changes for their whole run;
// nothing else takes it, and no holder takes another lock while holding it. `blocking` runs the
// file calls of walks, state reads and saves, file information and checks, so that they never hold
// the runtime's threads; at most kFileWorkers of them run at once, the rest queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>
#include "core/files/state_file.h"
#include "core/files/stored_lists.h"

#include "core/host/async.h"
#include "core/host/blocking.h"
#include "core/host/command.h"
#include "core/host/os/env.h"

namespace vantri {

inline constexpr std::size_t kFileWorkers = 8;

// A read of the state file while the page takes it in pages (get_download_state_page): the file's
// scanned text, and the lists as the core will keep them, built from the elements handed out.
struct HeldStateRead {
  std::uint64_t id = 0;
  // `lists_generation` when the read was made: the lists built here become the kept ones only if
  // nothing else set them since.
  std::uint64_t generation = 0;
  files::ScannedState scanned;
  files::StoredLists lists;
  std::uint64_t next_page = 0;
  // Set once the kept lists no longer come from this read: a save came before its last page. A
  // save of changes completes the lists from the rest of the file first (they become
  // `stored_lists`, with `unseen` naming what the window has not been handed yet, until it is);
  // a whole save replaces them. The rest of the pages are still handed out, but build nothing.
  bool superseded = false;
  files::Unseen unseen;
};

// A folder's listing while its pages are being taken.
struct HeldListing {
  std::string root;
  std::shared_ptr<const nlohmann::json> entries;
};

struct FilesState {
  // Serialises every read and write of the transfer state file.
  Locked<std::monostate> state_file_lock;
  // The lists as the state file holds them since the last read or save; empty when that is not
  // known. Touched only while state_file_lock is held.
  std::optional<files::StoredLists> stored_lists;
  // The state file as the last save of changes wrote it, so that the next one need not check it
  // again before it becomes the backup. Touched only while state_file_lock is held.
  std::optional<files::WrittenStamp> written;
  // Counts every read and save that sets or clears `stored_lists`, so that a read in pages knows
  // whether its lists are still the file's when its last page goes. Touched only while
  // state_file_lock is held, as is `held_read` (one at a time: a new read replaces it).
  std::uint64_t lists_generation = 0;
  std::optional<HeldStateRead> held_read;
  std::uint64_t next_read = 1;
  // The file services' file calls: the real system unless a test puts a failing one in front.
  // Set before any command runs; never changed afterwards.
  os::Env* env = &os::system_env();
  // Folder listings handed to the page in pages (read_dir_page), by listing id, until their last
  // page is taken; the oldest goes when too many are held. Guarded by `listings_mu`.
  std::mutex listings_mu;
  std::map<std::uint64_t, HeldListing> listings;
  std::uint64_t next_listing = 1;
  // Declared last: its threads are joined first, while everything they may touch still exists.
  BlockingPool blocking{kFileWorkers};
};

using FilesContext = CommandContext<FilesState>;

}  // namespace vantri
