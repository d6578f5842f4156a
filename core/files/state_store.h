// The transfer state file: one JSON document in the application data directory, replaced
// atomically with a backup of the last valid state, every access under `state_file_lock`. A save
// carries either the whole document or only what changed since the last read or save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/files/files_state.h"

namespace vantri {

Task<CommandResult> get_download_state(FilesContext ctx);
// The stored lists in pages, so that the first items are shown while the rest is read and no page
// costs the page long. The first call (no `read_id`) reads the file as get_download_state does and
// answers page 0; each later call names the read and the next page:
//   {"readId", "page", "items"?: [...], "uploads"?: [...], "counts": {"items", "uploads"},
//    "skipped": [{"list", "index", "reason"}], "last": bool}
// A list is present only when the file holds it as an array; `counts` gives its elements in the
// file; an element that does not parse is left out and listed in `skipped`. Once the last page
// is out, the core keeps the lists handed out (see save_download_changes), unless a save came
// between.
//
// A save of changes may come before the last page (new work queued while the lists are read): the
// core then completes its lists from the rest of the file and applies the change to them, taking
// the window's count as that of the items handed out so far; a change of the order waits for the
// last page. The rest of the pages still come.
Task<CommandResult> get_download_state_page(FilesContext ctx, std::optional<std::string> read_id,
                                            std::optional<std::uint64_t> page);
Task<CommandResult> save_download_state(FilesContext ctx, nlohmann::json state);
// Applies a change of the lists (see StoredLists::apply) to the lists kept since the last read or
// save and writes the whole document, as save_download_state does; a refused change writes nothing.
Task<CommandResult> save_download_changes(FilesContext ctx, nlohmann::json changes);

}  // namespace vantri
