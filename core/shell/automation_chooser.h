// The file and folder choosers of a test driver's session. End-to-end tests cannot click through
// a native chooser, so with --automation and VANTRI_AUTOMATION_CHOOSER naming a file, every
// chooser answers from that file instead of opening:
//
//   {"paths": ["/abs/a.mov", "/abs/b.mov"]}   those paths (the first alone for a single choice)
//   {"cancel": true}                          a cancelled chooser (null)
//
// The file is read afresh at each call, so a test can change the answer between two choices.
// Nothing of this exists in a normal launch: the router consults it only in automation mode.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/host/result.h"

namespace vantri::shell {

// The environment variable that names the answer file.
inline constexpr const char* kAutomationChooserVariable = "VANTRI_AUTOMATION_CHOOSER";

// What a chooser answers when `file` holds the answer: an array of paths when `multiple`,
// otherwise the first path (null when the list is empty), or null for a cancel. An unreadable
// or malformed file is an error naming the file, so a broken test setup shows at once.
Result<nlohmann::json> chooser_answer_from_file(const std::filesystem::path& file, bool multiple);

}  // namespace vantri::shell
