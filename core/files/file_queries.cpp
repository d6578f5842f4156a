// get_file_info, read_dir_recursive, open_path and delete_download_file. They keep no state and
// take no lock; a file that changes during a call is seen as it was at each system call. Their
// file calls run on the file services' blocking pool, never on a runtime thread.
#include "core/files/file_queries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/files/dir_walk.h"
#include "core/files/local_files.h"
#include "core/files/reveal.h"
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
  // Files of one directory arrive together; convert its path once.
  std::string dir_raw, dir_text;
  bool dir_known = false;
  files::walk_regular_files(std::move(root_fd), [&](const files::WalkedFile& f) {
    if (!dir_known || f.dir != dir_raw) {
      dir_raw.assign(f.dir);
      dir_text = os::utf8::to_lossy(f.dir);
      dir_known = true;
    }
    std::string name = os::utf8::to_lossy(f.name);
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
    out.push_back(
        file_entry(std::move(name), dir_text, std::move(path), std::move(relative), f.size));
  });
  return out;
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
  co_return info;
}

Task<CommandResult> read_dir_recursive(FilesContext ctx, std::string path) {
  // A walk of a large tree takes a while: never on a runtime thread.
  auto walk = [&path] { return files::list_regular_files(path); };
  co_return co_await run_blocking(ctx.state.blocking, walk);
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

}  // namespace vantri
