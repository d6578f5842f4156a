// The kept transfer lists: an item's text is written once, when it is put, in the form the whole
// document's pretty printing gives it at its depth, so that writing the document only joins texts.
#include "core/files/stored_lists.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

namespace vantri::files {

namespace {

using nlohmann::json;

// An element of a list at depth 2 of the document, pretty-printed as a whole save does.
std::string element_text(const json& item) {
  // For {"id": "a"} the member line gets its own two spaces plus these four, and the closing brace
  // gets four. The first line gets none, because write() puts the indent before the text.
  std::string compact = item.dump(2);
  std::string out;
  out.reserve(compact.size() + compact.size() / 8);
  for (char c : compact) {
    out.push_back(c);
    // Line breaks occur only between members: strings hold theirs escaped.
    if (c == '\n') out.append("    ");
  }
  return out;
}

// An object without the field, a value that is not a string and an empty string give the same
// empty result, which callers take as "no key".
std::string key_of(const json& item, const std::string& field) {
  if (!item.is_object()) return {};
  auto k = item.find(field);
  return k != item.end() && k->is_string() ? k->get<std::string>() : std::string();
}

}  // namespace

StoredList StoredList::from(const json& array, std::string key_field) {
  StoredList list(std::move(key_field));
  if (!array.is_array()) return list;
  list.entries_.reserve(array.size());
  for (const auto& item : array) list.append(item, element_text(item));
  return list;
}

void StoredList::append(const json& item, std::string text) {
  std::string key = key_of(item, key_field_);
  // A key seen before addresses its first entry; the later one is kept, unaddressed.
  if (!key.empty() && index_.contains(key)) key.clear();
  // The size before the push is the position the new entry takes, so the index must be filled
  // first.
  if (!key.empty()) index_.emplace(key, entries_.size());
  entries_.push_back({std::move(key), std::move(text)});
}

// The key must not be empty: an empty key marks an entry as unaddressable, and compact() would
// leave it out of the index. Replacing the text in place keeps the entry's position, so the index
// stays right.
void StoredList::put(const std::string& key, const json& item) {
  if (auto at = index_.find(key); at != index_.end()) {
    entries_[at->second].text = element_text(item);
    return;
  }
  index_.emplace(key, entries_.size());
  entries_.push_back({key, element_text(item)});
}

// The entry stays behind as an empty, marked slot. Erasing it from the vector would shift the
// later entries and make their positions in the index wrong. An unknown key is ignored.
void StoredList::remove(const std::string& key) {
  auto at = index_.find(key);
  if (at == index_.end()) return;
  Entry& e = entries_[at->second];
  e.removed = true;
  e.key.clear();
  e.text.clear();
  e.text.shrink_to_fit();
  index_.erase(at);
  ++removed_;
  // Both limits must be passed, so the cost of rebuilding is spread over many removals: of 4000
  // entries, 2000 removed are still kept as slots and the 2001st removal compacts. This comes last
  // because compact() replaces the vector that `e` refers into.
  if (removed_ > 1024 && removed_ * 2 > entries_.size()) compact();
}

// Drops the removed slots and keeps the order of the rest. Positions shift, so the index is
// rebuilt from scratch.
void StoredList::compact() {
  std::vector<Entry> kept;
  kept.reserve(entries_.size() - removed_);
  for (auto& e : entries_) {
    if (!e.removed) kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  removed_ = 0;
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].key.empty()) index_.emplace(entries_[i].key, i);
  }
}

bool StoredList::reorder(const std::vector<std::string>& keys) {
  // With as many keys as the index holds, each known and none repeated, no key can be missing. For
  // a, b, c the order [c, a] fails here and [c, a, a] fails at the second a.
  if (keys.size() != index_.size()) return false;
  std::unordered_set<std::string_view> seen;
  seen.reserve(keys.size());
  for (const auto& k : keys) {
    if (!index_.contains(k) || !seen.insert(k).second) return false;
  }
  std::vector<Entry> ordered;
  ordered.reserve(entries_.size() - removed_);
  for (const auto& k : keys) ordered.push_back(entries_[index_.at(k)]);
  for (const auto& e : entries_) {
    if (!e.removed && e.key.empty()) ordered.push_back(e);
  }
  entries_ = std::move(ordered);
  // The removed slots were not carried over, so none are left to count.
  removed_ = 0;
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].key.empty()) index_.emplace(entries_[i].key, i);
  }
  return true;
}

void StoredList::write(std::string& out) const {
  // Tests size() and not the vector, which may still hold removed slots. An empty list is "[]" on
  // one line, as the JSON library's pretty printing gives it.
  if (size() == 0) {
    out.append("[]");
    return;
  }
  out.append("[");
  bool first = true;
  for (const auto& e : entries_) {
    if (e.removed) continue;
    out.append(first ? "\n    " : ",\n    ");
    out.append(e.text);
    first = false;
  }
  out.append("\n  ]");
}

StoredLists StoredLists::from(const json& state) {
  StoredLists lists;
  if (!state.is_object()) return lists;
  for (const auto& [name, value] : state.items()) {
    if (name == "items") {
      lists.items = StoredList::from(value, "videoId");
    } else if (name == "uploads") {
      lists.uploads = StoredList::from(value, "id");
    } else {
      lists.head[name] = value;
    }
  }
  return lists;
}

namespace {

// The parts of one list's change, checked before anything is applied.
struct ListChange {
  std::vector<std::string> remove;
  // The pointers lead into the change document, which must outlive this struct.
  std::vector<std::pair<std::string, const json*>> put;
  std::optional<std::vector<std::string>> order;
  std::size_t count = 0;
};

// Checks the form of the change; of the list it uses just the key field. Whether the change fits
// the list's contents is for apply() to decide.
Result<ListChange> read_change(const json& change, const StoredList& list, std::string_view name) {
  ListChange out;
  if (!change.is_object()) return fail(fmt::format("The change of \"{}\" is not an object", name));
  auto strings = [&](const char* member, std::vector<std::string>& into) -> Result<void> {
    auto m = change.find(member);
    if (m == change.end()) return {};
    if (!m->is_array()) return fail(fmt::format("\"{}.{}\" is not a list", name, member));
    for (const auto& k : *m) {
      if (!k.is_string() || k.get_ref<const std::string&>().empty()) {
        return fail(fmt::format("\"{}.{}\" holds a key that is not a text", name, member));
      }
      into.push_back(k.get<std::string>());
    }
    return {};
  };
  if (auto r = strings("remove", out.remove); !r) return fail(r.error());
  if (auto p = change.find("put"); p != change.end()) {
    if (!p->is_array()) return fail(fmt::format("\"{}.put\" is not a list", name));
    for (const auto& item : *p) {
      std::string key = key_of(item, list.key_field());
      if (key.empty()) {
        return fail(fmt::format("An item of \"{}.put\" has no \"{}\"", name, list.key_field()));
      }
      out.put.emplace_back(std::move(key), &item);
    }
  }
  if (change.contains("order")) {
    // Set before reading, so that an empty array still counts as an order, unlike an absent
    // member.
    out.order.emplace();
    if (auto r = strings("order", *out.order); !r) return fail(r.error());
  }
  auto c = change.find("count");
  if (c == change.end() || !c->is_number_integer() || c->get<std::int64_t>() < 0) {
    return fail(fmt::format("\"{}.count\" is missing", name));
  }
  out.count = c->get<std::size_t>();
  return out;
}

// How many addressable items the list would hold after the change.
std::size_t keyed_after(const StoredList& list, const ListChange& change) {
  // Sets count a repeated key once. With a, b, c held, removing a and putting a and d gives 3 - 1
  // + 2 = 4; removing an unknown key or replacing a held item changes nothing.
  std::set<std::string_view> removed;
  for (const auto& k : change.remove) {
    if (list.contains(k)) removed.insert(k);
  }
  std::set<std::string_view> added;
  for (const auto& [k, item] : change.put) {
    if (!list.contains(k) || removed.contains(k)) added.insert(k);
  }
  return list.keyed() - removed.size() + added.size();
}

// How many of the keys the window has not seen stay unseen after the change: those it neither
// puts nor removes.
std::size_t unseen_after(const std::unordered_set<std::string>* unseen, const ListChange& change) {
  if (!unseen || unseen->empty()) return 0;
  // A key both removed and put is counted once. With x, y, z unseen, removing x and putting y
  // leaves 1.
  std::set<std::string_view> touched(change.remove.begin(), change.remove.end());
  for (const auto& [k, item] : change.put) touched.insert(k);
  std::size_t n = unseen->size();
  for (const auto& k : touched) {
    if (unseen->contains(std::string(k))) --n;
  }
  return n;
}

}  // namespace

// Works in two passes: the first checks both lists and the version, the second changes them. A
// refusal over the uploads therefore leaves the items untouched too.
Result<void> StoredLists::apply(const json& changes, Unseen* unseen) {
  if (!changes.is_object()) return fail("The change of the transfer lists is not an object");
  struct Target {
    const char* name;
    StoredList* list;
    std::unordered_set<std::string>* unseen;
    std::optional<ListChange> change;
  };
  Target targets[] = {{"items", &items, unseen ? &unseen->items : nullptr, std::nullopt},
                      {"uploads", &uploads, unseen ? &unseen->uploads : nullptr, std::nullopt}};
  for (auto& t : targets) {
    auto c = changes.find(t.name);
    if (c == changes.end()) continue;
    auto change = read_change(*c, *t.list, t.name);
    if (!change) return fail(change.error());
    // With 10 items kept and 4 unseen, the window counts 6. If it puts an item under an unseen
    // key, it counts 7, 3 stay hidden, and 7 + 3 still matches the 10 kept.
    const std::size_t hidden = unseen_after(t.unseen, *change);
    if (change->order && hidden > 0) {
      return fail(fmt::format(
          "The order of \"{}\" cannot be set before the window has read all of it", t.name));
    }
    // A list with unaddressable entries, or a change that would not leave the count the window
    // has, was made against other lists: the window must save them whole.
    if (t.list->keyed() != t.list->size() ||
        keyed_after(*t.list, *change) != change->count + hidden) {
      return fail(fmt::format(
          "The stored transfer lists differ from the window's ({}); they must be saved whole",
          t.name));
    }
    if (change->order) {
      std::set<std::string_view> removed(change->remove.begin(), change->remove.end());
      std::set<std::string_view> put;
      for (const auto& [k, item] : change->put) put.insert(k);
      std::set<std::string_view> named;
      for (const auto& k : *change->order) {
        // A key that is both removed and put is held again afterwards, so the order must name it.
        bool held = (t.list->contains(k) && !removed.contains(k)) || put.contains(k);
        if (!held || !named.insert(k).second) {
          return fail(fmt::format("The order of \"{}\" does not name its items", t.name));
        }
      }
      // No items are hidden here and `count` already matches the list after the change, so this
      // many distinct held keys name the whole list. That is what reorder() requires later.
      if (named.size() != change->count) {
        return fail(fmt::format("The order of \"{}\" does not name its items", t.name));
      }
    }
    t.change = std::move(*change);
  }
  if (auto v = changes.find("version"); v != changes.end() && !v->is_number()) {
    return fail("The layout version of the transfer lists is not a number");
  }
  for (auto& t : targets) {
    if (!t.change) continue;
    // Removing first means that a key in both parts moves to the end of the list instead of being
    // replaced where it stood.
    for (const auto& k : t.change->remove) t.list->remove(k);
    for (const auto& [k, item] : t.change->put) t.list->put(k, *item);
    if (t.unseen) {
      // Keys touched here are known to the window from now on, and its next count will include or
      // omit them accordingly.
      for (const auto& k : t.change->remove) t.unseen->erase(k);
      for (const auto& [k, item] : t.change->put) t.unseen->erase(k);
    }
    if (t.change->order) t.list->reorder(*t.change->order);  // checked above
  }
  // Other members of the change are not taken over; the document's remaining members stay as they
  // were read.
  for (const char* member : {"savedAt", "version"}) {
    if (auto v = changes.find(member); v != changes.end()) head[member] = *v;
  }
  return {};
}

std::string StoredLists::text() const {
  // The members in key order, as the document's own printing gives them.
  std::set<std::string> names{"items", "uploads"};
  for (const auto& [name, value] : head.items()) names.insert(name);
  std::string out = "{";
  bool first = true;
  for (const auto& name : names) {
    out.append(first ? "\n  " : ",\n  ");
    first = false;
    out.append(json(name).dump());
    out.append(": ");
    if (name == "items") {
      items.write(out);
    } else if (name == "uploads") {
      uploads.write(out);
    } else {
      // The value is printed as if at the top level, so each line break needs two more spaces to
      // sit at depth 1.
      std::string value = head.at(name).dump(2);
      for (char c : value) {
        out.push_back(c);
        if (c == '\n') out.append("  ");
      }
    }
  }
  out.append("\n}");
  return out;
}

}  // namespace vantri::files
