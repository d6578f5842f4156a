# Transfers panel benchmark in the real window: 10,000 restored downloads opened, scrolled and
# shown during a storm of three downloads and fifteen chunks, with the cost of saving the lists.
# Run with bench/transfers_bench.mjs [--items N] [--step PX] [--seconds S], or:
#   cmake --build <dir> --target bench_transfers
add_custom_target(bench_transfers
  COMMAND ${CMAKE_COMMAND} -E env VANTRI_BUILD_DIR=${CMAKE_BINARY_DIR}
          node ${CMAKE_CURRENT_LIST_DIR}/transfers_bench.mjs
  DEPENDS vantri vantri-sandbox
  USES_TERMINAL
  COMMENT "Transfers panel benchmark (10,000 items: open, scroll, progress storm, save)")
