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

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files/state_file.h"
#include "core/host/os/files.h"
#include "core/host/os/utf8.h"
#include "core/host/json_nesting.h"

namespace vantri {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The page stores a few thousand records; a state file beyond this is damage, and reading it
// whole would only exhaust memory.
constexpr std::size_t kMaxStateFileBytes = std::size_t{256} << 20;

std::string too_large() {
  return fmt::format("Cannot save a state too large to read back (more than {} MiB as text)",
                     kMaxStateFileBytes >> 20);
}

// The current file and its backup; the new state is written to "<current>.tmp" first.
struct StatePaths {
  std::string current;
  std::string backup;
};

StatePaths state_paths(const fs::path& dir) {
  const std::string current = (dir / "download-state.json").string();
  return {current, current + ".bak"};
}

bool exists(os::Env& env, const std::string& path) {
  return env.stat(path, true).has_value();
}

// The file's content as UTF-8 text; content that is not UTF-8 is a read error.
Result<std::string> read_text(os::Env& env, const std::string& path) {
  auto text = os::read_regular_file(env, path, kMaxStateFileBytes);
  if (text && !os::utf8::is_valid(*text)) return fail("File content is not valid UTF-8");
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

// The shape of a value to be saved, walked without recursion (a value nested too deep for the
// reader is exactly what must not overflow the stack here): its deepest nesting, and the size
// its two-space pretty form takes beyond the compact one, which grows with depth times lines.
struct Shape {
  std::size_t depth = 0;
  std::uint64_t indentation = 0;
};

Shape shape_of(const json& root) {
  Shape shape;
  struct Item {
    const json* value;
    std::size_t depth;
  };
  std::vector<Item> stack{{&root, 0}};
  while (!stack.empty()) {
    const auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    shape.depth = std::max(shape.depth, depth + 1);
    if (value->empty()) continue;
    // One line per member at depth + 1, and the closing line at depth; plus ": " per key.
    shape.indentation += (value->size()) * (2 * (depth + 1) + 1) + (2 * depth + 1);
    if (value->is_object()) shape.indentation += value->size();
    for (const auto& child : *value) stack.push_back({&child, depth + 1});
  }
  return shape;
}

// True when `text` would be read back as a value: the test for copying a state to the backup.
bool parses(const std::string& text) {
  return json_text_depth(text, kMaxJsonNesting) <= kMaxJsonNesting && json::accept(text);
}

}  // namespace

namespace files {

Result<json> read_state_file(os::Env& env, const AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  const StatePaths p = state_paths(*dir);

  if (exists(env, p.current)) {
    auto text = read_text(env, p.current);
    // A current file that cannot be read is reported as it is; the backup is for damaged
    // content only, not for a file the system refuses to give us.
    if (!text) return fail(text.error());
    auto value = parse(*text);
    if (value) return value;
    if (!exists(env, p.backup)) return fail(value.error());
    auto backup_text = read_text(env, p.backup);
    if (!backup_text) return fail(backup_text.error());
    auto backup = parse(*backup_text);
    if (backup) return backup;
    return fail(fmt::format("Primary state invalid: {}; backup invalid: {}", value.error(),
                            backup.error()));
  }
  if (exists(env, p.backup)) {
    auto text = read_text(env, p.backup);
    if (!text) return fail(text.error());
    return parse(*text);
  }
  return json::object();
}

}  // namespace files

namespace {

// Creates `dir` and its missing parents; each new entry is flushed into its parent so that the
// directory survives a power cut together with the first state saved in it.
Result<void> ensure_directory(os::Env& env, const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !exists(env, p.string()); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  if (missing.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  for (const fs::path& created : missing) {
    const fs::path parent = created.has_parent_path() ? created.parent_path() : fs::path(".");
    if (auto flushed = os::flush_directory(env, parent.string()); !flushed) return flushed;
  }
  return {};
}

}  // namespace

namespace files {

Result<void> write_state_file(os::Env& env, const AppHandle& app, const json& state) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  const StatePaths p = state_paths(*dir);
  if (os::has_nul(p.current)) return fail(os::errno_text(EINVAL));
  if (auto made = ensure_directory(env, *dir); !made) return made;

  // What the reader would refuse is refused here, before anything is written: a save that
  // reports success must read back.
  const Shape shape = shape_of(state);
  if (shape.depth > static_cast<std::size_t>(kMaxJsonNesting)) {
    return fail(fmt::format("Cannot save a state nested deeper than {} levels", kMaxJsonNesting));
  }
  if (shape.indentation > kMaxStateFileBytes) {
    return fail(too_large());
  }
  std::string text;
  try {
    text = state.dump(2);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (text.size() > kMaxStateFileBytes) return fail(too_large());

  // The backup only ever receives a state that parses, so a damaged, truncated, non-UTF-8 or
  // oversized current file never replaces the last good one. The exact bytes that were checked
  // are written, not a second read of a file that may have changed meanwhile. The backup is
  // written as a new file, so a link or a special file put in its place is replaced, never
  // followed.
  if (exists(env, p.current)) {
    if (auto previous = read_text(env, p.current); previous && parses(*previous)) {
      if (auto copied = os::write_fresh_file(env, p.backup, *previous, 0600, false); !copied) {
        return copied;
      }
    }
  }
  // A fresh .tmp, flushed, renamed over the current file, and the directory flushed.
  return os::replace_file(env, p.current, text);
}

}  // namespace files

Task<CommandResult> get_download_state(FilesContext ctx) {
  auto lock = co_await ctx.state.state_file_lock.lock();
  auto read = [&ctx]() -> CommandResult {
    try {
      return files::read_state_file(*ctx.state.env, ctx.app);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
  co_return co_await run_blocking(ctx.state.blocking, read);
}

Task<CommandResult> save_download_state(FilesContext ctx, nlohmann::json state) {
  auto lock = co_await ctx.state.state_file_lock.lock();
  auto write = [&ctx, &state]() -> CommandResult {
    try {
      auto written = files::write_state_file(*ctx.state.env, ctx.app, state);
      if (!written) return fail(written.error());
      return json(nullptr);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
  co_return co_await run_blocking(ctx.state.blocking, write);
}

}  // namespace vantri
