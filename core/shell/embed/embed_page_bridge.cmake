# Build-time step: writes the page's bridge script (built from ui/src/bridge/pageBridgeScript.ts)
# into a C++ source as the template that bridge_script() fills in (page_bridge_template.h).
#
#   cmake -DSCRIPT=pageBridge.js -DOUTPUT=page_bridge_template.cpp -P embed_page_bridge.cmake
file(READ "${SCRIPT}" script)
if(script STREQUAL "")
  message(FATAL_ERROR "embed_page_bridge: ${SCRIPT} is empty")
endif()
# The text goes in a raw string literal, which ends at the first ")<delimiter>\"".
set(delimiter "vantri_js")
string(FIND "${script}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "embed_page_bridge: ${SCRIPT} contains the raw string's end")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ui/src/bridge/pageBridgeScript.ts. Do not edit.\n"
  "#include \"core/shell/page_bridge_template.h\"\n\n"
  "namespace vantri::shell {\n\n"
  "std::string_view page_bridge_template() {\n"
  "  return R\"${delimiter}(${script})${delimiter}\";\n"
  "}\n\n"
  "}  // namespace vantri::shell\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
