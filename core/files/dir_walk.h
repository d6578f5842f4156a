// A depth-first walk for the regular files below a directory, built for large trees: it reads
// each directory once with the types the listing already carries, examines only the entries that
// are candidates (one lstat-style call per regular file), and holds a bounded number of
// directories open however deep the tree goes.
//
// Rules: no symbolic link is ever followed (the caller opens the root, following a root link if
// it wants to); entries come in the file system's listing order, and a directory's contents come
// right after the directory is met, before its later siblings; every error (an unreadable
// directory, an entry that vanished, a directory swapped for a link) skips that entry and the
// walk goes on. Names are passed on as raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/host/unique_fd.h"

namespace vantri::files {

struct WalkedFile {
  std::string_view dir;   // the containing directory below the root, '/'-separated; "" for the root
  std::string_view name;  // the file's own name
  std::uint64_t size = 0;  // from the file's own metadata
};

// The usual bound on directories held open at once; deeper levels are read ahead into memory.
inline constexpr std::size_t kDefaultMaxOpenDirs = 10;

// Walks the tree of the open directory `root` and calls `visit` for every regular file in walk
// order. The views in WalkedFile are valid only during the call. `max_open_dirs` (at least 3)
// bounds the directories open at the same time, the root included.
void walk_regular_files(UniqueFd root, const std::function<void(const WalkedFile&)>& visit,
                        std::size_t max_open_dirs = kDefaultMaxOpenDirs);

}  // namespace vantri::files
