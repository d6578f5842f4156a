// get_file_info, read_dir_recursive, open_path, delete_download_file and hash_file. They keep no
// state and take no lock; a file that changes during a call is seen as it was at each system
// call. Their file calls run on the file services' blocking pool, never on a runtime thread.
#include "core/files/file_queries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <forward_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/files/local_files.h"
#include "core/files/parallel_walk.h"
#include "core/files/reveal.h"
#include "core/host/digest.h"
#include "core/host/os/download_owner.h"
#include "core/host/os/env.h"
#include "core/host/os/utf8.h"

namespace vantri {

namespace {

using nlohmann::json;

// The last component of `path`, ignoring trailing separators and "." components; none for a
// root, an empty path or a path that ends in "..".
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path.remove_suffix(last.size());
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

json file_entry(std::string name, std::string parent, std::string path, std::string relative,
                std::uint64_t size) {
  // Keys in sorted order, so every insertion lands at the end of the map.
  json::object_t entry;
  entry.emplace_hint(entry.end(), "name", std::move(name));
  entry.emplace_hint(entry.end(), "parentPath", std::move(parent));
  entry.emplace_hint(entry.end(), "path", std::move(path));
  entry.emplace_hint(entry.end(), "relativePath", std::move(relative));
  entry.emplace_hint(entry.end(), "size", size);
  return json(std::move(entry));
}

// The entries of a listing while it is built: blocks of a fixed, small size that go into the
// result in one move at the end. Nothing is reallocated while the listing grows, and the build
// never asks the allocator for a large block: a large request makes it sweep all its free lists
// first, which after an earlier listing means touching each of its hundreds of thousands of freed
// blocks, while small requests simply reuse them.
class EntryBlocks {
 public:
  void push_back(json entry) {
    if (used_ == kBlock) {
      tail_ = blocks_.emplace_after(tail_);
      used_ = 0;
    }
    (*tail_)[used_++] = std::move(entry);
    ++size_;
  }
  json::array_t take() {
    json::array_t out;
    out.reserve(size_);
    for (auto& block : blocks_) {
      const std::size_t n = std::min(kBlock, size_ - out.size());
      std::move(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n),
                std::back_inserter(out));
    }
    return out;
  }

 private:
  static constexpr std::size_t kBlock = 31;  // with the list's link, under 512 bytes a block
  std::forward_list<std::array<json, kBlock>> blocks_;
  std::forward_list<std::array<json, kBlock>>::iterator tail_ = blocks_.before_begin();
  std::size_t used_ = kBlock;
  std::size_t size_ = 0;
};

}  // namespace

namespace files {

json list_regular_files(const std::string& root) {
  json::array_t out;
  if (os::has_nul(root)) return out;
  // Opening the root follows a root link; nothing below it is followed.
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) {
    if (errno != ENOTDIR) return out;
    // The root is something other than a directory: a regular file is listed by itself.
    auto st = os::system_env().stat(root, true);
    if (!st || !S_ISREG(st->st_mode)) return out;
    const std::string_view name = last_component(root).value_or(root);
    out.push_back(file_entry(os::utf8::to_lossy(name), "", os::utf8::to_lossy(root), "",
                             static_cast<std::uint64_t>(st->st_size)));
    return out;
  }

  std::string prefix = os::utf8::to_lossy(root);
  if (!prefix.ends_with('/')) prefix += '/';
  // The walker threads make the system calls while this one builds the result's objects.
  EntryBlocks entries;
  files::ParallelWalk walk(std::move(root_fd));
  while (auto batch = walk.next()) {
    // Files of one directory arrive together; its path is converted once.
    const std::string dir_text = os::utf8::to_lossy(batch->dir);
    for (std::size_t i = 0; i < batch->files.size(); ++i) {
      std::string name = os::utf8::to_lossy(batch->name(i));
      std::string relative;
      relative.reserve(dir_text.size() + 1 + name.size());
      if (!dir_text.empty()) {
        relative += dir_text;
        relative += '/';
      }
      relative += name;
      std::string path;
      path.reserve(prefix.size() + relative.size());
      path += prefix;
      path += relative;
      entries.push_back(file_entry(std::move(name), dir_text, std::move(path), std::move(relative),
                                   batch->files[i].size));
    }
  }
  return entries.take();
}

Result<bool> delete_file(const std::string& path) {
  // The path itself, not what a link at it points to: a link is removed, never its target.
  os::Env& env = os::system_env();
  if (!env.stat(path, false)) return false;
  if (auto removed = env.unlink(path); !removed) {
    // Gone between the two calls: there is nothing left to delete.
    if (removed.error() == ENOENT) return false;
    return fail("Failed to delete " + path + ": " + os::errno_text(removed.error()));
  }
  return true;
}

}  // namespace files

Task<CommandResult> get_file_info(FilesContext ctx, std::string path) {
  os::Env& env = *ctx.state.env;
  auto stat_path = [&env, &path] { return env.stat(path, true); };
  auto st = co_await run_blocking(ctx.state.blocking, stat_path);
  if (!st) co_return fail("Cannot read file: " + os::errno_text(st.error()));
  const auto name = last_component(path);
  json info = json::object();
  info["name"] = name && os::utf8::is_valid(*name) ? std::string(*name) : std::string("unknown");
  info["size"] = static_cast<std::uint64_t>(st->st_size);
  // A download must not take a folder's name for its file, nor continue another video's file:
  // the page asks before it places one.
  info["isDirectory"] = S_ISDIR(st->st_mode);
  auto owner =
      co_await run_blocking(ctx.state.blocking, [&path] { return os::download_owner(path); });
  if (owner && os::utf8::is_valid(*owner)) info["videoId"] = *owner;
  co_return info;
}

Task<CommandResult> read_dir_recursive(FilesContext ctx, std::string path) {
  // A walk of a large tree takes a while: never on a runtime thread.
  auto walk = [&path] { return files::list_regular_files(path); };
  co_return co_await run_blocking(ctx.state.blocking, walk);
}

namespace {

// Listings held at once: a page that starts another folder upload drops the oldest unfinished one.
constexpr std::size_t kHeldListings = 4;

const char* const kListingGone = "The folder's listing is no longer held; list the folder again";

}  // namespace

Task<CommandResult> read_dir_page(FilesContext ctx, std::string path,
                                  std::optional<std::string> listing_id,
                                  std::optional<std::uint64_t> offset) {
  auto& s = ctx.state;
  std::uint64_t id = 0;
  std::shared_ptr<const json> entries;
  if (!listing_id) {
    auto walk = [&path] { return files::list_regular_files(path); };
    entries = std::make_shared<const json>(co_await run_blocking(s.blocking, walk));
    std::lock_guard lock(s.listings_mu);
    id = s.next_listing++;
    s.listings.emplace(id, HeldListing{path, entries});
    while (s.listings.size() > kHeldListings) s.listings.erase(s.listings.begin());
  } else {
    const auto& text = *listing_id;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    std::lock_guard lock(s.listings_mu);
    auto held = ec == std::errc() && end == text.data() + text.size() ? s.listings.find(id)
                                                                      : s.listings.end();
    if (held == s.listings.end() || held->second.root != path) co_return fail(kListingGone);
    entries = held->second.entries;
  }
  const std::size_t total = entries->size();
  const std::size_t from = std::min<std::uint64_t>(offset.value_or(0), total);
  const std::size_t to = std::min(total, from + kListingPage);
  json page = json::array();
  for (std::size_t i = from; i < to; ++i) page.push_back((*entries)[i]);
  json next = nullptr;
  if (to < total) {
    next = to;
  } else {
    std::lock_guard lock(s.listings_mu);
    s.listings.erase(id);  // the last page is out: nothing more is asked of it
  }
  co_return json{{"listingId", std::to_string(id)},
                 {"total", total},
                 {"entries", std::move(page)},
                 {"nextOffset", std::move(next)}};
}

Task<CommandResult> open_path(FilesContext, std::string path) {
  auto started = files::reveal_in_file_manager(path, files::program_search_path());
  if (!started) co_return fail(started.error());
  co_return json(nullptr);
}

Task<CommandResult> delete_download_file(FilesContext ctx, std::string path) {
  auto remove = [&path] { return files::delete_file(path); };
  auto deleted = co_await run_blocking(ctx.state.blocking, remove);
  if (!deleted) co_return fail(deleted.error());
  co_return *deleted;
}

Task<CommandResult> hash_file(FilesContext ctx, std::string path) {
  os::Env& env = *ctx.state.env;
  // One pass over the whole file: as long as the disk takes, on the pool's thread.
  auto hash = [&env, &path] { return host::hash_file(env, path); };
  auto digests = co_await run_blocking(ctx.state.blocking, hash);
  if (!digests) co_return fail("Cannot read file: " + digests.error());
  co_return json{{"xxh64", digests->xxh64}, {"md5", digests->md5}, {"size", digests->size}};
}

}  // namespace vantri
