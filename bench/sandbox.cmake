# Sandbox storage throughput (GET and PUT of one 1 GiB object) against nginx on loopback:
#   cmake --build <dir> --target bench_sandbox
add_custom_target(bench_sandbox
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/sandbox_throughput.sh ${CMAKE_BINARY_DIR}
  DEPENDS vantri-sandbox
  USES_TERMINAL
  COMMENT "Sandbox storage throughput benchmark")
