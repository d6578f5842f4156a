/*
 * Reads the answer file whole, parses it without exceptions and turns it into the JSON value a
 * chooser would reply with. Each failure goes through one helper that puts the file's name before
 * the reason.
 */
#include "core/shell/automation_chooser.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace vantri::shell {

Result<nlohmann::json> chooser_answer_from_file(const std::filesystem::path& file, bool multiple) {
  auto bad = [&file](std::string_view why) {
    return fail(fmt::format("Automation chooser file {}: {}", file.string(), why));
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return bad(std::generic_category().message(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return bad("not a JSON object");

  // Only a literal true cancels, and it wins over any paths beside it; with {"cancel": false} the
  // paths are still required.
  if (auto cancel = doc.find("cancel"); cancel != doc.end() && *cancel == true) return nullptr;
  auto paths = doc.find("paths");
  if (paths == doc.end() || !paths->is_array()) {
    return bad("expected {\"paths\": [...]} or {\"cancel\": true}");
  }
  // Checked in full even for a single choice, which then uses only the first.
  for (const auto& path : *paths) {
    if (!path.is_string()) return bad("every path must be a string");
  }
  if (multiple) return *paths;
  if (paths->empty()) return nullptr;
  return paths->front();
}

}  // namespace vantri::shell
