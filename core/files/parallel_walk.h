// The walk of dir_walk.h for large trees, with its system calls spread over threads of its own:
// the caller gets the files in batches, in exactly the order and with exactly the results of
// walk_regular_files on the same tree, while the walker threads are already examining the files
// that come next. The root is listed first; then each folder at the top of the tree, and each
// run of other entries there, is walked by whichever walker thread is free next. Each walker holds
// at most kDefaultMaxOpenDirs directories open, and the root stays open until the walk is dropped.
//
//   ParallelWalk walk(std::move(root_fd));
//   while (auto batch = walk.next()) { ... batch->dir, batch->name(i), batch->files[i].size ... }
//
// Thread safety: a ParallelWalk belongs to the thread that calls next(). Dropping it before the
// end stops the walkers after the folder each is in, and waits for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/host/unique_fd.h"

namespace vantri::files {

// Consecutive files of one directory, their names back to back in one buffer.
struct FileBatch {
  struct File {
    std::size_t name_end = 0;  // the name ends here in `names`; it starts where the last one ended
    std::uint64_t size = 0;
  };
  std::string dir;  // below the root, '/'-separated, raw bytes; "" for the root itself
  std::string names;
  std::vector<File> files;

  std::string_view name(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : files[i - 1].name_end;
    return std::string_view(names).substr(begin, files[i].name_end - begin);
  }
};

namespace detail {
struct WalkShared;
}  // namespace detail

class ParallelWalk {
 public:
  // Walks the tree of the open directory `root` with up to `walkers` threads.
  explicit ParallelWalk(UniqueFd root, unsigned walkers = 2);
  ~ParallelWalk();
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  // The next batch in walk order, or none at the end. A walker thread's failure (it can only
  // run out of memory) is rethrown here.
  std::optional<FileBatch> next();

 private:
  void stop();

  std::unique_ptr<detail::WalkShared> shared_;
  std::vector<std::thread> walkers_;
};

}  // namespace vantri::files
