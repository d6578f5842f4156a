// The scan of a state document's top level. Elements of the lists are delimited by their brackets
// (strings skipped, escapes honoured), which costs one pass over the bytes and builds nothing.
#include "core/files/state_scan.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

namespace vantri::files {

namespace {

using nlohmann::json;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  Result<ScannedState> document(std::string& text) {
    ScannedState out;
    skip_space();
    if (!take('{')) return fail_here("the text does not start an object");
    skip_space();
    if (!take('}')) {
      for (;;) {
        skip_space();
        if (at() != '"') return fail_here("a member's name was expected");
        const std::size_t key_begin = i_;
        if (!skip_string()) return fail_here("a member's name does not end");
        std::string key;
        try {
          key = json::parse(t_.substr(key_begin, i_ - key_begin)).get<std::string>();
        } catch (const std::exception&) {
          return fail_at(key_begin, "a member's name is not a JSON text");
        }
        skip_space();
        if (!take(':')) return fail_here("':' was expected after a member's name");
        skip_space();
        const bool is_list = key == "items" || key == "uploads";
        auto& slices = key == "items" ? out.items : out.uploads;
        if (is_list && at() == '[') {
          auto elements = list();
          if (!elements) return fail(elements.error());
          slices = std::move(*elements);
          out.head.erase(key);
        } else {
          const std::size_t begin = i_;
          if (!skip_value())
            return fail_at(begin, fmt::format("the value of \"{}\" does not end", key));
          try {
            out.head[key] = json::parse(t_.substr(begin, i_ - begin));
          } catch (const json::exception& e) {
            return fail(fmt::format("not JSON: the value of \"{}\": {}", key, e.what()));
          }
          if (is_list) slices.reset();
        }
        skip_space();
        if (take(',')) continue;
        if (take('}')) break;
        return fail_here("',' or '}' was expected after a member");
      }
    }
    skip_space();
    if (i_ != t_.size()) return fail_here("more text follows the object");
    out.text = std::move(text);
    return out;
  }

 private:
  char at() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  bool take(char c) {
    if (at() != c) return false;
    ++i_;
    return true;
  }
  void skip_space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t'))
      ++i_;
  }
  // From an opening quote to just past its closing one; false at the end of the text.
  bool skip_string() {
    ++i_;
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == '"') return true;
      if (c == '\\') ++i_;
    }
    return false;
  }
  // Past one value: a string, a bracketed value (up to the bracket that closes the first, brackets
  // of the wrong kind closing what they can), or a bare token up to a separator. False when the
  // text ends first or the value is empty.
  bool skip_value() {
    const char first = at();
    if (first == '"') return skip_string();
    if (first != '{' && first != '[') {
      const std::size_t begin = i_;
      while (i_ < t_.size()) {
        const char c = t_[i_];
        if (c == ',' || c == ']' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t')
          break;
        ++i_;
      }
      return i_ > begin;
    }
    stack_.clear();
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') {
        stack_.push_back(c);
      } else if (c == '}' || c == ']') {
        const char opener = c == '}' ? '{' : '[';
        // A closer closes the innermost opener of its kind and whatever is open inside it; one
        // with no such opener is passed over. The element's parse then tells what is wrong.
        for (std::size_t n = stack_.size(); n > 0; --n) {
          if (stack_[n - 1] == opener) {
            stack_.resize(n - 1);
            break;
          }
        }
        if (stack_.empty()) return true;
      }
    }
    return false;
  }
  Result<std::vector<ElementSlice>> list() {
    std::vector<ElementSlice> out;
    ++i_;  // '['
    skip_space();
    if (take(']')) return out;
    for (;;) {
      skip_space();
      const std::size_t begin = i_;
      // An empty element (",,") is kept as one: its parse fails, and it is reported like others.
      if (at() != ',' && at() != ']' && !skip_value()) {
        return fail_at(begin, "an element of a list does not end");
      }
      out.push_back({begin, i_});
      skip_space();
      if (take(',')) continue;
      if (take(']')) return out;
      return fail_here("',' or ']' was expected after an element of a list");
    }
  }
  std::string where(std::size_t at) const {
    std::size_t line = 1;
    for (std::size_t k = 0; k < at && k < t_.size(); ++k) line += t_[k] == '\n';
    return fmt::format("line {}", line);
  }
  std::unexpected<std::string> fail_here(std::string_view what) const { return fail_at(i_, what); }
  std::unexpected<std::string> fail_at(std::size_t at, std::string_view what) const {
    return fail(fmt::format("not JSON: {} ({})", what, where(at)));
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::string stack_;
};

}  // namespace

json ScannedState::outline() const {
  json out = head;
  if (items) out["items"] = json::array();
  if (uploads) out["uploads"] = json::array();
  return out;
}

Result<ScannedState> scan_state(std::string text) {
  // The scanner views the text while it works; the text moves into the result once it is done.
  Scanner scanner(text);
  return scanner.document(text);
}

}  // namespace vantri::files
