// The state file's text made out without parsing it whole: the document's members other than the
// two lists are parsed, and each element of "items" and "uploads" is only delimited, so that a long
// list can be handed out in pages, each element parsed when its page is asked for. An element
// that turns out not to be JSON is then that element's fault alone; only a document whose top
// level cannot be made out (its members, the lists' brackets and commas) fails whole.
//
//   auto scanned = files::scan_state(std::move(text));
//   if (!scanned) return fail(scanned.error());                 // e.g. "not JSON: ..."
//   for (auto slice : *scanned->items) parse(scanned->element(slice));
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/host/result.h"

namespace vantri::files {

// Where one element of a list lies in the text.
struct ElementSlice {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct ScannedState {
  std::string text;
  // Every member but the lists that are arrays, parsed; a list member that is not an array is
  // here too, so that the document's checks see it.
  nlohmann::json head = nlohmann::json::object();
  // The elements of "items" and "uploads" when the document holds them as arrays.
  std::optional<std::vector<ElementSlice>> items;
  std::optional<std::vector<ElementSlice>> uploads;

  std::string_view element(ElementSlice s) const {
    return std::string_view(text).substr(s.begin, s.end - s.begin);
  }
  // The top level as unusable_state judges it: the head with each list as an empty array.
  nlohmann::json outline() const;
};

// Makes out the top level of a state document that is a JSON object. Fails, in words, when the
// text is not such an object, when its top level is not JSON or when a member other than an
// element of the lists does not parse. Nesting is not checked here.
Result<ScannedState> scan_state(std::string text);

}  // namespace vantri::files
