// The synchronous core of the state store: one read and one write of the state file, without the
// lock. The commands in state_store.h wrap them in `state_file_lock`; anything else calling them
// must make sure it is the only reader and writer of these files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/files/state_scan.h"
#include "core/host/app_handle.h"
#include "core/host/os/env.h"
#include "core/host/result.h"

namespace vantri::files {

// The newest layout of the stored document (its `version`) that this build restores.
inline constexpr int kNewestStateLayout = 2;

// Why `state` is not a transfer list this build can restore, in words that follow "it" ("holds
// an array, not a transfer list"); empty when it is one. A transfer list is an object whose
// `version`, when present, is a number no greater than kNewestStateLayout and whose `items` and
// `uploads`, when present, are arrays. What the items hold is the page's to judge.
std::string unusable_state(const nlohmann::json& state);

// The stored value: the current file's when it can be restored, else the backup's, or {} when
// nothing is stored. A file that cannot be restored is kept aside under a new name,
// "<name>.unreadable-<UTC time>", never overwritten: when the backup restores, the current file
// is moved aside; when neither restores, both are, and the error names where they went.
Result<nlohmann::json> read_state_file(os::Env& env, const AppHandle& app);

// The same read, the files judged by their top level (scan_state) with the elements of the lists
// left unparsed, so that it costs little more than reading the bytes; nothing stored reads as a
// document without members. Which file is used, which are kept aside and the words of a failure
// are those of read_state_file, except that a file whose only fault lies inside elements of its
// lists is used: those elements fail one by one when parsed.
Result<ScannedState> read_state_scan(os::Env& env, const AppHandle& app);

// Replaces the stored value durably, backing up the previous one when it can be restored and
// keeping it aside (as the read does) when it cannot. Refuses a value the read would not restore.
Result<void> write_state_file(os::Env& env, const AppHandle& app, const nlohmann::json& state);

// Which file a save wrote: a current file that still carries the same identity, size and time is
// known to restore without reading it again.
struct WrittenStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const WrittenStamp&) const = default;
};

// The same for a document already written as text (the kept lists'), which the caller has made
// sure the read would restore; only its size is checked here. With `stamp`, a current file that
// is the one stamped there is backed up without being checked again, and the file written is
// stamped there (or the stamp cleared when that cannot be known).
Result<void> write_state_text(os::Env& env, const AppHandle& app, const std::string& text,
                              std::optional<WrittenStamp>* stamp = nullptr);

}  // namespace vantri::files
