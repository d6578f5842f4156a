// Which platform operations a window may call over the bridge. Every bridge call that is not one
// of the core's commands is a platform operation named "<facility>.<operation>" and is checked
// here before anything runs; a name outside the granted set is refused with a message that
// starts "Not allowed:" and names the operation.
#pragma once

#include <span>
#include <string_view>

#include "core/host/result.h"

namespace vantri::shell {

// Every operation granted to the window `window_label` (none for an unknown window).
std::span<const std::string_view> granted_operations(std::string_view window_label);

// True when `operation` is granted to the window `window_label`.
bool is_granted(std::string_view window_label, std::string_view operation);

// Nothing when granted; otherwise the not-allowed message.
Result<void> check_permission(std::string_view window_label, std::string_view operation);

}  // namespace vantri::shell
