// The transfer state file. A save replaces download-state.json through a flushed .tmp file and a
// rename, after copying the previous state to .bak when (and only when) that state can be
// restored; a read falls back to .bak whenever the current file cannot be restored (unreadable,
// not UTF-8, too large, not JSON, not a transfer list, or a newer layout). A file that cannot be
// restored is never overwritten or removed: it is renamed aside, so that a state written by a
// newer version, or one a user may still rescue, survives, and so that no later save can copy a
// fresh list over a backup that was never restored. Both hold state_file_lock for their whole
// run, so a read never sees a save half-done and saves never interleave.
//
// Durability: a save resolves only after the file's data and the directory entry of the rename
// are both on the storage device, so a power cut after a resolved save cannot bring back the
// previous state.
#include "core/files/state_store.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files/state_file.h"
#include "core/host/json_nesting.h"
#include "core/host/os/files.h"
#include "core/host/os/utf8.h"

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

// Whether the text of a state file would be read back as a transfer list, without building the
// value: a save checks the previous file this way before it becomes the backup, and a long list
// would otherwise cost a whole parse. Only the top level is looked at, as unusable_state does.
class OutlineReader : public nlohmann::json_sax<json> {
 public:
  // The top level with its members' kinds: nested values are replaced by empty ones.
  json outline;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t&) override { return scalar(""); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool scalar(json v) {
    if (depth_ == 0) outline = std::move(v);
    if (depth_ == 1 && outline.is_object()) outline[key_] = std::move(v);
    return true;
  }
  bool open(json empty) {
    scalar(std::move(empty));
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  std::string key_;
};

// True when `text` would be read back as a transfer list: the test for copying a state to the
// backup.
bool restorable(const std::string& text) {
  if (json_text_depth(text, kMaxJsonNesting) > kMaxJsonNesting) return false;
  OutlineReader reader;
  return json::sax_parse(text, &reader) && files::unusable_state(reader.outline).empty();
}

// The file's value when it can be restored, else why not.
Result<json> restore_file(os::Env& env, const std::string& path) {
  auto text = read_text(env, path);
  if (!text) return fail(text.error());
  auto value = parse(*text);
  if (!value) return value;
  if (auto why = files::unusable_state(*value); !why.empty()) return fail("it " + why);
  return value;
}

// The file's bare name, as the user finds it in the data folder.
std::string file_name(const std::string& path) {
  return fs::path(path).filename().string();
}

// Renames a file that cannot be restored to "<path>.unreadable-<UTC time>" (with "-2", "-3" …
// when that name is taken), so that nothing overwrites it; its new name, or the system's text.
Result<std::string> keep_aside(os::Env& env, const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string base = path + ".unreadable-" + stamp;
  std::string target = base;
  for (int n = 2; env.stat(target, false).has_value(); ++n) target = base + "-" + std::to_string(n);
  if (auto moved = env.rename(path, target); !moved) return fail(os::errno_text(moved.error()));
  // The new name is not worth failing over when the directory cannot be flushed.
  (void)os::flush_directory(env, fs::path(path).parent_path().string());
  return target;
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

}  // namespace

namespace files {

std::string unusable_state(const json& state) {
  if (!state.is_object()) {
    const char* kind = state.is_array()     ? "an array"
                       : state.is_string()  ? "a text"
                       : state.is_number()  ? "a number"
                       : state.is_boolean() ? "a true or false value"
                                            : "nothing (null)";
    return fmt::format("holds {}, not a transfer list", kind);
  }
  if (const auto v = state.find("version"); v != state.end()) {
    if (!v->is_number()) return "has a layout version that is not a number";
    if (v->get<double>() > kNewestStateLayout) {
      return fmt::format(
          "was saved by a newer version of Vantri (layout {}; this version reads layouts up to {})",
          v->dump(), kNewestStateLayout);
    }
  }
  for (const char* list : {"items", "uploads"}) {
    if (const auto l = state.find(list); l != state.end() && !l->is_array()) {
      return fmt::format("has \"{}\" that are not a list", list);
    }
  }
  return {};
}

namespace {

// The read with its judge of one file: `restore` gives the file's content or why it cannot be
// restored; `nothing` is what a read of no files gives.
template <class T, class Restore>
Result<T> read_with(os::Env& env, const AppHandle& app, Restore restore, T nothing) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  const StatePaths p = state_paths(*dir);
  const bool has_current = exists(env, p.current);
  const bool has_backup = exists(env, p.backup);
  if (!has_current && !has_backup) return nothing;

  std::string current_error;
  if (has_current) {
    auto value = restore(env, p.current);
    if (value) return value;
    current_error = value.error();
  }
  std::string backup_error;
  if (has_backup) {
    auto value = restore(env, p.backup);
    if (value) {
      // The backup is the state now; the current file goes aside so that the next saves can
      // neither lose it nor make it the backup. Should the rename fail, the next save tries again.
      if (has_current) (void)keep_aside(env, p.current);
      return value;
    }
    backup_error = value.error();
  }

  // Neither restores: both go aside, so the next saves start a new list and replace nothing that
  // was never restored.
  std::string what;
  if (has_current && has_backup) {
    what = fmt::format("{} cannot be used ({}), nor can its backup ({})", file_name(p.current),
                       current_error, backup_error);
  } else if (has_current) {
    what = fmt::format("{} cannot be used ({}) and there is no backup", file_name(p.current),
                       current_error);
  } else {
    what = fmt::format("there is only a backup, {}, and it cannot be used ({})",
                       file_name(p.backup), backup_error);
  }
  std::vector<std::string> kept;
  std::string stuck;
  for (const std::string* file : {&p.current, &p.backup}) {
    if (file == &p.current ? !has_current : !has_backup) continue;
    auto moved = keep_aside(env, *file);
    if (moved) {
      kept.push_back(file_name(*moved));
    } else {
      stuck += fmt::format(". {} could not be set aside ({}) and stays as it is", file_name(*file),
                           moved.error());
    }
  }
  if (kept.size() == 1) what += fmt::format(". The unreadable file was kept aside as {}", kept[0]);
  if (kept.size() == 2) {
    what += fmt::format(". The unreadable files were kept aside as {} and {}", kept[0], kept[1]);
  }
  return fail(what + stuck);
}

// The file's document made out by its top level when it can be restored, else why not.
Result<ScannedState> scan_file(os::Env& env, const std::string& path) {
  auto text = read_text(env, path);
  if (!text) return fail(text.error());
  if (json_text_depth(*text, kMaxJsonNesting) > kMaxJsonNesting) {
    return fail(fmt::format("JSON nesting deeper than {} levels", kMaxJsonNesting));
  }
  // Text that is no object cannot restore; it is judged in the words of the whole read.
  const auto first = text->find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (*text)[first] != '{') {
    auto value = parse(*text);
    if (!value) return fail(value.error());
    return fail("it " + unusable_state(*value));
  }
  auto scanned = scan_state(std::move(*text));
  if (!scanned) return scanned;
  if (auto why = unusable_state(scanned->outline()); !why.empty()) return fail("it " + why);
  return scanned;
}

}  // namespace

Result<json> read_state_file(os::Env& env, const AppHandle& app) {
  return read_with<json>(env, app, restore_file, json::object());
}

Result<ScannedState> read_state_scan(os::Env& env, const AppHandle& app) {
  auto nothing = scan_state("{}");
  return read_with<ScannedState>(env, app, scan_file, std::move(*nothing));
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
  // What the reader would refuse is refused here, before anything is written: a save that
  // reports success must read back.
  if (auto why = unusable_state(state); !why.empty()) {
    return fail("Cannot save a state that could not be restored: it " + why);
  }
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
  return write_state_text(env, app, text);
}

namespace {

std::optional<WrittenStamp> stamp_of(os::Env& env, const std::string& path) {
  auto st = env.stat(path, false);
  if (!st) return std::nullopt;
  return WrittenStamp{st->st_dev, st->st_ino, st->st_size,
                      std::int64_t{st->st_mtim.tv_sec} * 1'000'000'000 + st->st_mtim.tv_nsec};
}

}  // namespace

Result<void> write_state_text(os::Env& env, const AppHandle& app, const std::string& text,
                              std::optional<WrittenStamp>* stamp) {
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  const StatePaths p = state_paths(*dir);
  if (os::has_nul(p.current)) return fail(os::errno_text(EINVAL));
  if (auto made = ensure_directory(env, *dir); !made) return made;
  if (text.size() > kMaxStateFileBytes) return fail(too_large());

  // The backup only ever receives a state that would restore, so a damaged, truncated,
  // non-UTF-8, oversized, foreign or newer current file never replaces the last good one. The
  // exact bytes that were checked are written, not a second read of a file that may have changed
  // meanwhile. The backup is written as a new file, so a link or a special file put in its place
  // is replaced, never followed. A current file that would not restore is kept aside rather than
  // replaced (the read normally did that already).
  std::optional<WrittenStamp> written_before;
  if (stamp) written_before = std::exchange(*stamp, std::nullopt);
  if (exists(env, p.current)) {
    // The file this process wrote last, untouched since, restores: it was checked when written.
    const bool known = written_before && stamp_of(env, p.current) == written_before;
    if (auto previous = read_text(env, p.current); previous && (known || restorable(*previous))) {
      if (auto copied = os::write_fresh_file(env, p.backup, *previous, 0600, false); !copied) {
        return copied;
      }
    } else if (auto moved = keep_aside(env, p.current); !moved) {
      return fail(fmt::format("Cannot set aside the unreadable {}: {}", file_name(p.current),
                              moved.error()));
    }
  }
  // A fresh .tmp, flushed, renamed over the current file, and the directory flushed.
  auto replaced = os::replace_file(env, p.current, text);
  if (replaced && stamp) *stamp = stamp_of(env, p.current);
  return replaced;
}

}  // namespace files

// After a read or a save the core keeps the lists as the file now holds them; after a read that
// failed (the files were set aside) the next saves start new lists, so the kept ones are empty.
// When what the file holds is not known (a save failed), nothing is kept, and a save of changes is
// refused until a read or a whole save.
Task<CommandResult> get_download_state(FilesContext ctx) {
  auto lock = co_await ctx.state.state_file_lock.lock();
  auto read = [&ctx]() -> CommandResult {
    ++ctx.state.lists_generation;
    try {
      auto value = files::read_state_file(*ctx.state.env, ctx.app);
      ctx.state.stored_lists = value ? files::StoredLists::from(*value) : files::StoredLists{};
      return value;
    } catch (const std::exception& e) {
      ctx.state.stored_lists.reset();
      return fail(e.what());
    }
  };
  co_return co_await run_blocking(ctx.state.blocking, read);
}

namespace {

// Elements of each list on the first page (enough to fill the panel at once), and on each later
// one (a page the window takes in well under a frame).
constexpr std::size_t kFirstStatePage = 200;
constexpr std::size_t kStatePage = 1000;

const char* const kReadGone = "The transfer lists' read is no longer held; read them again";

// The elements of a list on page `page`: [from, to).
std::pair<std::size_t, std::size_t> page_range(std::uint64_t page, std::size_t size) {
  const std::uint64_t from = page == 0 ? 0 : kFirstStatePage + (page - 1) * kStatePage;
  const std::uint64_t to = page == 0 ? kFirstStatePage : from + kStatePage;
  return {static_cast<std::size_t>(std::min<std::uint64_t>(from, size)),
          static_cast<std::size_t>(std::min<std::uint64_t>(to, size))};
}

// One list of a held read: its elements in the file, the list built from them, its key field
// (named here: `list` moves to the kept lists once the read is superseded) and the keys of its
// items not handed out yet.
struct HeldList {
  const char* name;
  const std::optional<std::vector<files::ElementSlice>>& slices;
  files::StoredList& list;
  const char* key;
  std::unordered_set<std::string>& unseen;
};

std::array<HeldList, 2> held_lists(HeldStateRead& held) {
  return {HeldList{"items", held.scanned.items, held.lists.items, "videoId", held.unseen.items},
          HeldList{"uploads", held.scanned.uploads, held.lists.uploads, "id", held.unseen.uploads}};
}

// The item's key, or nothing when it has none.
std::optional<std::string> key_in(const json& item, const char* field) {
  auto k = item.find(field);
  if (k == item.end() || !k->is_string()) return std::nullopt;
  return k->get<std::string>();
}

// One page of a held read: its elements parsed, each one that parses added to the lists being
// built, each one that does not reported. Advances the read to its next page.
json state_page(HeldStateRead& held) {
  const std::uint64_t page = held.next_page++;
  json reply = {{"readId", std::to_string(held.id)}, {"page", page}};
  json skipped = json::array();
  json counts = json::object();
  bool last = true;
  for (const HeldList& source : held_lists(held)) {
    if (!source.slices) continue;
    const auto& slices = *source.slices;
    counts[source.name] = slices.size();
    const auto [from, to] = page_range(page, slices.size());
    if (to < slices.size()) last = false;
    json out = json::array();
    for (std::size_t i = from; i < to; ++i) {
      const std::string_view text = held.scanned.element(slices[i]);
      json item;
      try {
        item = json::parse(text);
      } catch (const json::exception& e) {
        skipped.push_back({{"list", source.name}, {"index", i}, {"reason", e.what()}});
        continue;
      }
      if (held.superseded) {
        // The kept lists hold it already; the window knows it from now on.
        if (auto key = key_in(item, source.key)) source.unseen.erase(*key);
      } else {
        source.list.append(item, std::string(text));
      }
      out.push_back(std::move(item));
    }
    reply[source.name] = std::move(out);
  }
  reply["counts"] = std::move(counts);
  reply["skipped"] = std::move(skipped);
  reply["last"] = last;
  return reply;
}

// The lists of a read whose last page is not out yet, completed from the rest of the file (an
// element that does not parse is left out, as its page will leave it out) and moved to `kept`; the
// keys not handed out yet are noted as unseen.
void complete_held_read(HeldStateRead& held, std::optional<files::StoredLists>& kept) {
  for (const HeldList& source : held_lists(held)) {
    if (!source.slices) continue;
    const auto& slices = *source.slices;
    for (std::size_t i = page_range(held.next_page, slices.size()).first; i < slices.size(); ++i) {
      const std::string_view text = held.scanned.element(slices[i]);
      json item;
      try {
        item = json::parse(text);
      } catch (const json::exception&) {
        continue;
      }
      if (auto key = key_in(item, source.key)) source.unseen.insert(*key);
      source.list.append(item, std::string(text));
    }
  }
  held.superseded = true;
  kept = std::move(held.lists);
}

}  // namespace

Task<CommandResult> get_download_state_page(FilesContext ctx, std::optional<std::string> read_id,
                                            std::optional<std::uint64_t> page) {
  auto lock = co_await ctx.state.state_file_lock.lock();
  auto serve = [&]() -> CommandResult {
    auto& s = ctx.state;
    try {
      if (!read_id) {
        // A new read: the page knows nothing of the lists until it has them all.
        s.held_read.reset();
        s.stored_lists.reset();
        const std::uint64_t generation = ++s.lists_generation;
        auto scanned = files::read_state_scan(*s.env, ctx.app);
        if (!scanned) {
          // The files went aside: the next saves start new lists.
          s.stored_lists = files::StoredLists{};
          return fail(scanned.error());
        }
        HeldStateRead held{s.next_read++, generation, std::move(*scanned), {}, 0};
        held.lists.head = held.scanned.head;
        s.held_read = std::move(held);
      } else if (!s.held_read || *read_id != std::to_string(s.held_read->id)) {
        return fail(kReadGone);
      }
      HeldStateRead& held = *s.held_read;
      if (page.value_or(0) != held.next_page) {
        return fail(fmt::format("The transfer lists are read page by page: page {} comes next",
                                held.next_page));
      }
      json reply = state_page(held);
      if (reply["last"].get<bool>()) {
        if (!held.superseded && s.lists_generation == held.generation) {
          s.stored_lists = std::move(held.lists);
        }
        s.held_read.reset();
      }
      return reply;
    } catch (const std::exception& e) {
      s.held_read.reset();
      return fail(e.what());
    }
  };
  co_return co_await run_blocking(ctx.state.blocking, serve);
}

Task<CommandResult> save_download_state(FilesContext ctx, nlohmann::json state) {
  auto lock = co_await ctx.state.state_file_lock.lock();
  auto write = [&ctx, &state]() -> CommandResult {
    ++ctx.state.lists_generation;
    if (auto& held = ctx.state.held_read) {
      held->superseded = true;
      held->unseen = {};
    }
    try {
      ctx.state.stored_lists.reset();
      auto written = files::write_state_file(*ctx.state.env, ctx.app, state);
      if (!written) return fail(written.error());
      ctx.state.stored_lists = files::StoredLists::from(state);
      return json(nullptr);
    } catch (const std::exception& e) {
      ctx.state.stored_lists.reset();
      return fail(e.what());
    }
  };
  co_return co_await run_blocking(ctx.state.blocking, write);
}

Task<CommandResult> save_download_changes(FilesContext ctx, nlohmann::json changes) {
  auto lock = co_await ctx.state.state_file_lock.lock();
  auto write = [&ctx, &changes]() -> CommandResult {
    ++ctx.state.lists_generation;
    auto& kept = ctx.state.stored_lists;
    auto& held = ctx.state.held_read;
    try {
      // A change while the window is still reading the lists: new work is saved at once, not
      // after the last page. The lists are completed from the rest of the file first.
      if (!kept && held && !held->superseded) complete_held_read(*held, kept);
      files::Unseen* unseen = held && held->superseded ? &held->unseen : nullptr;
      if (!kept) {
        return fail(
            "The stored transfer lists are not known since the last save failed; they must be "
            "saved whole");
      }
      // The document's top level after the change, checked as the reader will check it.
      json outline = kept->head;
      if (changes.is_object() && changes.contains("version"))
        outline["version"] = changes["version"];
      outline["items"] = json::array();
      outline["uploads"] = json::array();
      if (auto why = files::unusable_state(outline); !why.empty()) {
        return fail("Cannot save a state that could not be restored: it " + why);
      }
      if (auto applied = kept->apply(changes, unseen); !applied) return fail(applied.error());
      auto written =
          files::write_state_text(*ctx.state.env, ctx.app, kept->text(), &ctx.state.written);
      if (!written) {
        kept.reset();
        return fail(written.error());
      }
      return json(nullptr);
    } catch (const std::exception& e) {
      kept.reset();
      return fail(e.what());
    }
  };
  co_return co_await run_blocking(ctx.state.blocking, write);
}

}  // namespace vantri
