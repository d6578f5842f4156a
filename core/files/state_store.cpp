// The transfer state file. A save replaces download-state.json through a flushed .tmp file and a
// rename, after copying the previous state to .bak when (and only when) that state is valid; a
// read falls back to .bak only when the current file does not parse. Both hold state_file_lock
// for their whole run, so a read never sees a save half-done and saves never interleave.
//
// Durability: a save resolves only after the file's data and the directory entry of the rename
// are both on the storage device, so a power cut after a resolved save cannot bring back the
// previous state.
#include "core/files/state_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files/posix_file.h"
#include "core/files/state_file.h"
#include "core/files/utf8.h"
#include "core/host/json_nesting.h"

namespace vantri {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The page stores a few thousand records; a state file beyond this is damage, and reading it
// whole would only exhaust memory.
constexpr std::size_t kMaxStateFileBytes = std::size_t{256} << 20;

struct StatePaths {
  std::string dir;
  std::string current;
  std::string tmp;
  std::string backup;
};

StatePaths state_paths(const fs::path& dir) {
  const std::string current = (dir / "download-state.json").string();
  return {dir.string(), current, current + ".tmp", current + ".bak"};
}

bool exists(const std::string& path) {
  return files::stat_path(path, true).has_value();
}

// The file's content as UTF-8 text; content that is not UTF-8 is a read error.
Result<std::string> read_text(const std::string& path) {
  auto text = files::read_regular_file(path, kMaxStateFileBytes);
  if (text && !utf8::is_valid(*text)) return fail("File content is not valid UTF-8");
  return text;
}

// A file nested deeper than the core ever stores counts as unparsable: the value could not be
// sent back without overflowing the stack.
Result<json> parse(const std::string& text) {
  if (json_text_depth(text, kMaxJsonNesting) > kMaxJsonNesting) {
    return fail(fmt::format("JSON nesting deeper than {} levels", kMaxJsonNesting));
  }
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// True when `text` would be read back as a value: the test for copying a state to the backup.
bool parses(const std::string& text) {
  return json_text_depth(text, kMaxJsonNesting) <= kMaxJsonNesting && json::accept(text);
}

}  // namespace

namespace files {

Result<json> read_state_file(const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  const StatePaths p = state_paths(*dir);

  if (exists(p.current)) {
    auto text = read_text(p.current);
    // A current file that cannot be read is reported as it is; the backup is for damaged
    // content only, not for a file the system refuses to give us.
    if (!text) return fail(text.error());
    auto value = parse(*text);
    if (value) return value;
    if (!exists(p.backup)) return fail(value.error());
    auto backup_text = read_text(p.backup);
    if (!backup_text) return fail(backup_text.error());
    auto backup = parse(*backup_text);
    if (backup) return backup;
    return fail(fmt::format("Primary state invalid: {}; backup invalid: {}", value.error(),
                            backup.error()));
  }
  if (exists(p.backup)) {
    auto text = read_text(p.backup);
    if (!text) return fail(text.error());
    return parse(*text);
  }
  return json::object();
}

}  // namespace files

namespace {

// Creates `dir` and its missing parents; each new entry is flushed into its parent so that the
// directory survives a power cut together with the first state saved in it.
Result<void> ensure_directory(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !exists(p.string()); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (missing.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  for (const fs::path& created : missing) {
    const fs::path parent = created.has_parent_path() ? created.parent_path() : fs::path(".");
    if (auto flushed = files::flush_directory(parent.string()); !flushed) {
      return flushed;
    }
  }
  return {};
}

Result<void> rename_over(const StatePaths& p) {
  if (std::rename(p.tmp.c_str(), p.current.c_str()) == 0) return {};
  const std::string rename_error = files::errno_text(errno);
  if (!files::stat_path(p.current, false)) return fail(rename_error);
  // Some file systems refuse to replace an existing file; make room and try once more.
  if (::unlink(p.current.c_str()) != 0) {
    return fail(
        fmt::format("{}; fallback remove failed: {}", rename_error, files::errno_text(errno)));
  }
  if (std::rename(p.tmp.c_str(), p.current.c_str()) != 0) return fail(files::errno_text(errno));
  return {};
}

}  // namespace

namespace files {

Result<void> write_state_file(const AppHandle& app, const json& state) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  const StatePaths p = state_paths(*dir);
  if (files::has_nul(p.current)) return fail(files::errno_text(EINVAL));
  if (auto made = ensure_directory(*dir); !made) return made;

  std::string text;
  try {
    text = state.dump(2);
  } catch (const json::exception& e) {
    return fail(e.what());
  }

  // The backup only ever receives a state that parses, so a damaged, truncated, non-UTF-8 or
  // oversized current file never replaces the last good one. The exact bytes that were checked
  // are written, not a second read of a file that may have changed meanwhile.
  if (exists(p.current)) {
    if (auto previous = read_text(p.current); previous && parses(*previous)) {
      if (auto copied = files::write_file(p.backup, *previous, false); !copied) return copied;
    }
  }

  if (auto written = files::write_file(p.tmp, text, true); !written) return written;
  if (auto renamed = rename_over(p); !renamed) return renamed;
  // The rename is durable only once the directory itself is flushed.
  return files::flush_directory(p.dir);
}

}  // namespace files

Task<CommandResult> get_download_state(CommandContext ctx) {
  auto lock = co_await ctx.state.state_file_lock.lock();
  try {
    co_return files::read_state_file(ctx.app);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

Task<CommandResult> save_download_state(CommandContext ctx, nlohmann::json state) {
  auto lock = co_await ctx.state.state_file_lock.lock();
  try {
    auto written = files::write_state_file(ctx.app, state);
    if (!written) co_return fail(written.error());
    co_return json(nullptr);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

}  // namespace vantri
