# Library browser at scale: the real window against a sandbox with 5,000 more projects and a
# project of 20,000 folders; frame times and element counts per user step. Run with
# bench/library_bench.mjs, or:
#   cmake --build <dir> --target bench_library
if(TARGET vantri)
  add_custom_target(bench_library
    COMMAND ${CMAKE_COMMAND} -E env VANTRI_BUILD_DIR=${CMAKE_BINARY_DIR}
            node ${CMAKE_CURRENT_LIST_DIR}/library_bench.mjs
    DEPENDS vantri vantri-sandbox vantri-screen-shot
    USES_TERMINAL
    COMMENT "Library browser benchmark")
endif()
