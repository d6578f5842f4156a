// The transfer lists as the state file holds them, kept by the core between saves so that a save
// may carry only what changed: each list's items in their order as ready-written text, with an
// index by key, and the document's other members. Applying a change costs what the change holds;
// writing the document joins the texts.
//
// Thread safety: none; the owner serialises every use (FilesState keeps it under state_file_lock).
//
//   auto lists = files::StoredLists::from(state);           // after a read or a whole save
//   if (auto applied = lists.apply(changes); !applied) ...  // refused: nothing was changed
//   std::string text = lists.text();                        // the document, as a whole save writes
//   it
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/host/result.h"

namespace vantri::files {

// One list (downloads keyed by "videoId", uploads by "id"). Entries without a usable key (a
// damaged record in the file) are kept and written back as they are, but cannot be addressed.
class StoredList {
 public:
  StoredList() = default;
  explicit StoredList(std::string key_field) : key_field_(std::move(key_field)) {}

  // The list of a stored array (anything else counts as empty).
  static StoredList from(const nlohmann::json& array, std::string key_field);

  std::size_t size() const { return entries_.size() - removed_; }
  // Entries with a key.
  std::size_t keyed() const { return index_.size(); }
  bool contains(const std::string& key) const { return index_.contains(key); }
  const std::string& key_field() const { return key_field_; }

  // Appends an entry read from the state file, `text` being the item's text there (kept as it is:
  // a file this build wrote holds each item in the form a whole save gives it).
  void append(const nlohmann::json& item, std::string text);
  // Replaces the item with the same key where it stands, or appends it.
  void put(const std::string& key, const nlohmann::json& item);
  void remove(const std::string& key);
  // Puts the keyed entries in the order of `keys`, which must name each of them exactly once;
  // entries without a key follow. False (and nothing changed) otherwise.
  bool reorder(const std::vector<std::string>& keys);

  // Appends the list as the document's member holds it, two-space pretty form at depth 1.
  void write(std::string& out) const;

 private:
  struct Entry {
    std::string key;  // empty: no key, or removed
    std::string text;
    bool removed = false;
  };
  void compact();

  std::string key_field_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t removed_ = 0;
};

// The keys of the items the window has not been handed yet while it reads the lists in pages:
// they are in the kept lists, but the window's changes and counts do not know them.
struct Unseen {
  std::unordered_set<std::string> items;
  std::unordered_set<std::string> uploads;
};

struct StoredLists {
  nlohmann::json head = nlohmann::json::object();  // every member but the two lists
  StoredList items{"videoId"};
  StoredList uploads{"id"};

  // The lists of a document the state store accepts (see unusable_state).
  static StoredLists from(const nlohmann::json& state);

  // Applies a change: {"savedAt", "version", "items": LIST, "uploads": LIST}, each LIST being
  // {"remove": [keys], "put": [items], "order": [keys] (optional), "count": n}. Removals come
  // first, then puts (a new key goes to the end), then the order. `count` is how many items the
  // list must hold afterwards: a change made against other lists than these is refused whole.
  // With `unseen`, the change comes from a window that has not been handed those items yet: its
  // count leaves them out, an item it puts under one of their keys becomes seen, and it cannot set
  // the order yet.
  Result<void> apply(const nlohmann::json& changes, Unseen* unseen = nullptr);

  // The whole document in the two-space pretty form of a whole save, members in key order.
  std::string text() const;
};

}  // namespace vantri::files
