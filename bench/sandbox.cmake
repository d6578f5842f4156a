# Sandbox storage throughput (GET and PUT of one 1 GiB object) against nginx on loopback, then
# the large-library benchmark below:
#   cmake --build <dir> --target bench_sandbox
add_custom_target(bench_sandbox
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/sandbox_throughput.sh ${CMAKE_BINARY_DIR}
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/sandbox_library.sh ${CMAKE_BINARY_DIR}
  DEPENDS vantri-sandbox
  USES_TERMINAL
  COMMENT "Sandbox storage throughput benchmark")

# A large library (10,000 videos, 5,000 projects, 20,000 folders): start-up against the demo
# library alone, and each listing against nginx serving the same answer as a static file:
#   cmake --build <dir> --target bench_sandbox_library
add_custom_target(bench_sandbox_library
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/sandbox_library.sh ${CMAKE_BINARY_DIR}
  DEPENDS vantri-sandbox
  USES_TERMINAL
  COMMENT "Sandbox large-library benchmark")
