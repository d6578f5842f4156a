#include "core/files/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace vantri::files {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// An entry kept from a directory that had to be closed early: a subdirectory to descend into
// later, or a regular file whose size was taken while its directory was still open.
struct Kept {
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
};

struct Frame {
  DirStream stream;         // null once the rest of the listing has been read ahead
  std::vector<Kept> kept;   // the rest of the listing, when read ahead
  std::size_t next = 0;     // position in `kept`
  std::size_t rel_len = 0;  // length of the walker's path buffer that names this directory
};

class Walker {
 public:
  Walker(UniqueFd anchor, const std::function<void(const WalkedFile&)>& visit, std::size_t max_open)
      : anchor_(std::move(anchor)), visit_(visit), max_frames_open_(max_open - 1) {}

  void run(UniqueFd root) {
    if (!push(std::move(root))) return;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.stream) {
        step_open(top);
      } else {
        step_kept(top);
      }
    }
  }

 private:
  // Reads one entry of an open directory.
  void step_open(Frame& top) {
    errno = 0;
    const dirent* e = ::readdir(top.stream.get());
    if (!e) {
      pop();  // end of listing, or a read error: either way this directory is done
      return;
    }
    if (is_dot_or_dotdot(e->d_name)) return;
    const int dir_fd = ::dirfd(top.stream.get());
    unsigned char type = e->d_type;
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      // Some file systems do not report types in listings; ask for this entry alone.
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      // O_NOFOLLOW: a directory swapped for a link since the listing is skipped, not followed.
      UniqueFd child(::openat(dir_fd, e->d_name, kOpenDirFlags));
      if (child) descend(e->d_name, std::move(child));
    } else if (type == DT_REG) {
      if (!have_stat && ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      if (S_ISREG(st.st_mode)) emit(e->d_name, static_cast<std::uint64_t>(st.st_size));
    }
  }

  // Takes one entry that was read ahead.
  void step_kept(Frame& top) {
    if (top.next == top.kept.size()) {
      pop();
      return;
    }
    Kept& k = top.kept[top.next++];
    if (!k.is_dir) {
      emit(k.name, k.size);
      return;
    }
    // The parent is closed; reach the subdirectory again from the root, one component at a
    // time and without following links.
    std::string rel = rel_;
    if (!rel.empty()) rel += '/';
    rel += k.name;
    UniqueFd child = open_below_anchor(rel);
    if (child) descend(k.name, std::move(child));
  }

  UniqueFd open_below_anchor(const std::string& rel) const {
    UniqueFd current;
    int at = anchor_.get();
    std::size_t begin = 0;
    while (begin <= rel.size()) {
      std::size_t end = rel.find('/', begin);
      if (end == std::string::npos) end = rel.size();
      const std::string component = rel.substr(begin, end - begin);
      UniqueFd next(::openat(at, component.c_str(), kOpenDirFlags));
      if (!next) return {};
      current = std::move(next);
      at = current.get();
      begin = end + 1;
    }
    return current;
  }

  void descend(std::string_view name, UniqueFd child) {
    const std::size_t parent_len = rel_.size();
    if (!rel_.empty()) rel_ += '/';
    rel_ += name;
    if (!push(std::move(child))) rel_.resize(parent_len);
  }

  bool push(UniqueFd fd) {
    if (open_frames_ == max_frames_open_) read_ahead_oldest();
    DirStream stream(::fdopendir(fd.get()));
    if (!stream) return false;
    fd.release();  // now owned by the stream
    stack_.push_back(Frame{std::move(stream), {}, 0, rel_.size()});
    ++open_frames_;
    return true;
  }

  void pop() {
    if (stack_.back().stream) --open_frames_;
    stack_.pop_back();
    rel_.resize(stack_.empty() ? 0 : stack_.back().rel_len);
  }

  // Open frames always sit on top of the stack, so the oldest open one is right below them.
  // Its remaining listing is read now (with the sizes of its files) and the directory closed.
  void read_ahead_oldest() {
    Frame& f = stack_[stack_.size() - open_frames_];
    const int dir_fd = ::dirfd(f.stream.get());
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(f.stream.get());
      if (!e) break;
      if (is_dot_or_dotdot(e->d_name)) continue;
      struct stat st {};
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN || type == DT_REG) {
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        f.kept.push_back(Kept{e->d_name, true, 0});
      } else if (type == DT_REG) {
        f.kept.push_back(Kept{e->d_name, false, static_cast<std::uint64_t>(st.st_size)});
      }
    }
    f.stream.reset();
    --open_frames_;
  }

  void emit(std::string_view name, std::uint64_t size) { visit_(WalkedFile{rel_, name, size}); }

  UniqueFd anchor_;
  const std::function<void(const WalkedFile&)>& visit_;
  std::size_t max_frames_open_;
  std::size_t open_frames_ = 0;
  std::vector<Frame> stack_;
  std::string rel_;  // path of the top frame below the root
};

}  // namespace

void walk_regular_files(UniqueFd root, const std::function<void(const WalkedFile&)>& visit,
                        std::size_t max_open_dirs) {
  if (!root) return;
  // One descriptor stays on the root for reaching directories whose parents were closed early.
  UniqueFd anchor(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
  if (!anchor) return;
  Walker walker(std::move(anchor), visit, std::max<std::size_t>(max_open_dirs, 3));
  walker.run(std::move(root));
}

}  // namespace vantri::files
