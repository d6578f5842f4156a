// The page's side of the command bridge as a script template: ui/src/bridge/pageBridgeScript.ts
// built to one plain script and compiled in at build time (embed/embed_page_bridge.cmake writes
// its definition). The placeholders @SECRET@, @HANDLER@, @PART_CHARS@ and @CONFIG@ each occur
// exactly once and are the only "@" in the text (the UI build checks both); bridge_script()
// replaces them with JSON literals.
#pragma once

#include <string_view>

namespace vantri::shell {

std::string_view page_bridge_template();

}  // namespace vantri::shell
