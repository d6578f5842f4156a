#include "core/files/parallel_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "core/files/dir_walk.h"

namespace vantri::files {

namespace {

// A batch goes over at the end of each directory, or sooner in a very large one.
constexpr std::size_t kBatchFiles = 512;

// Files at the root are shared out in runs of this many.
constexpr std::size_t kRootRun = 16;

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// One piece of the work, in the root's listing order: a folder at the top of the tree, or a run
// of the root's other entries (files, and entries whose type the listing did not tell).
struct Unit {
  bool is_dir = false;
  std::vector<std::string> names;
  // Guarded by WalkShared::mu.
  std::deque<FileBatch> ready;
  bool finished = false;
};

}  // namespace

namespace detail {

struct WalkShared {
  UniqueFd root;
  std::deque<Unit> units;  // fixed before any walker starts
  std::atomic<std::size_t> next_unit{0};

  std::mutex mu;
  std::condition_variable changed;
  bool abandoned = false;      // guarded by mu
  std::exception_ptr failure;  // guarded by mu
  std::size_t reading = 0;     // the unit the caller reads; the caller's alone

  void hand_over(Unit& unit, FileBatch batch) {
    std::lock_guard lock(mu);
    if (abandoned) return;
    unit.ready.push_back(std::move(batch));
    changed.notify_one();
  }
  void finish(Unit& unit) {
    std::lock_guard lock(mu);
    unit.finished = true;
    changed.notify_one();
  }
  bool is_abandoned() {
    std::lock_guard lock(mu);
    return abandoned;
  }
};

}  // namespace detail

namespace {

// Gathers the files of one unit into batches and hands each over when it is full or its
// directory changes.
class Collector {
 public:
  Collector(detail::WalkShared& shared, Unit& unit) : shared_(shared), unit_(unit) {}

  void set_dir(std::string dir) {
    flush();
    batch_.dir = std::move(dir);
  }
  void add(std::string_view name, std::uint64_t size) {
    if (batch_.files.size() == kBatchFiles) {
      std::string dir = batch_.dir;
      flush();
      batch_.dir = std::move(dir);
    }
    batch_.names.append(name);
    batch_.files.push_back({batch_.names.size(), size});
  }
  void flush() {
    if (!batch_.files.empty()) shared_.hand_over(unit_, std::move(batch_));
    batch_ = FileBatch{};
  }

 private:
  detail::WalkShared& shared_;
  Unit& unit_;
  FileBatch batch_;
};

// Walks the folder `name` at the top of the tree into `out`, its paths prefixed with the name.
void walk_top_folder(int root, const std::string& name, Collector& out) {
  UniqueFd dir(::openat(root, name.c_str(), kOpenDirFlags));
  if (!dir) return;
  std::string last_sub;
  bool first = true;
  walk_regular_files(std::move(dir), [&](const WalkedFile& f) {
    if (first || f.dir != last_sub) {
      first = false;
      last_sub.assign(f.dir);
      std::string full = name;
      if (!f.dir.empty()) {
        full += '/';
        full += f.dir;
      }
      out.set_dir(std::move(full));
    }
    out.add(f.name, f.size);
  });
}

void walk_unit(detail::WalkShared& shared, Unit& unit) {
  Collector out(shared, unit);
  const int root = shared.root.get();
  if (unit.is_dir) {
    walk_top_folder(root, unit.names.front(), out);
  } else {
    for (const std::string& name : unit.names) {
      struct stat st {};
      if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) {
        out.add(name, static_cast<std::uint64_t>(st.st_size));
      } else if (S_ISDIR(st.st_mode)) {
        // A folder the listing did not mark as one: walked in its place, as the walk would.
        out.flush();
        walk_top_folder(root, name, out);
        out.set_dir("");
      }
    }
  }
  out.flush();
}

void run_walker(detail::WalkShared& shared) {
  try {
    for (;;) {
      const std::size_t i = shared.next_unit.fetch_add(1);
      if (i >= shared.units.size() || shared.is_abandoned()) return;
      walk_unit(shared, shared.units[i]);
      shared.finish(shared.units[i]);
    }
  } catch (...) {
    std::lock_guard lock(shared.mu);
    shared.failure = std::current_exception();
    shared.changed.notify_one();
  }
}

// The root's listing as units. Types come from the listing, as in the walk; entries that are
// neither folders, files nor of unknown type are left out here already.
//
// This runs on the thread that is about to build the whole result, so it asks the allocator for
// small blocks only (a buffer on the stack instead of a directory stream's, a deque, short runs):
// a large request makes the allocator sweep all its free lists first, which after an earlier
// listing means touching each of its hundreds of thousands of freed blocks.
std::deque<Unit> list_root(int root) {
  std::deque<Unit> units;
  const int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return units;
  const UniqueFd listing(fd);
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(listing.get(), buffer, sizeof buffer);
    if (got <= 0) break;  // the end of the listing, or a read error: the walk stops there too
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      if (is_dot_or_dotdot(e->d_name)) continue;
      if (e->d_type == DT_DIR) {
        units.push_back(Unit{.is_dir = true, .names = {e->d_name}});
      } else if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
        if (units.empty() || units.back().is_dir || units.back().names.size() == kRootRun) {
          units.push_back(Unit{});
        }
        units.back().names.emplace_back(e->d_name);
      }
    }
  }
  return units;
}

}  // namespace

ParallelWalk::ParallelWalk(UniqueFd root, unsigned walkers)
    : shared_(std::make_unique<detail::WalkShared>()) {
  if (!root) return;
  shared_->units = list_root(root.get());
  shared_->root = std::move(root);
  const std::size_t threads = std::min<std::size_t>(std::max(walkers, 1u), shared_->units.size());
  walkers_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      walkers_.emplace_back([shared = shared_.get()] { run_walker(*shared); });
    }
  } catch (...) {
    // No thread to be had: stop the ones already started before the failure goes up.
    stop();
    throw;
  }
}

ParallelWalk::~ParallelWalk() {
  stop();
}

void ParallelWalk::stop() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->abandoned = true;
  }
  for (auto& t : walkers_) t.join();
  walkers_.clear();
}

std::optional<FileBatch> ParallelWalk::next() {
  detail::WalkShared& s = *shared_;
  std::unique_lock lock(s.mu);
  while (s.reading < s.units.size()) {
    Unit& unit = s.units[s.reading];
    s.changed.wait(lock, [&] { return !unit.ready.empty() || unit.finished || s.failure; });
    if (s.failure) std::rethrow_exception(s.failure);
    if (!unit.ready.empty()) {
      FileBatch batch = std::move(unit.ready.front());
      unit.ready.pop_front();
      return batch;
    }
    ++s.reading;
  }
  return std::nullopt;
}

}  // namespace vantri::files
