# Upload benchmark in the real window: a 2 GiB upload against curl -T to a part link, then three
# at once with the application's memory and the page's frame times.
# Run with bench/uploads_bench.mjs [single] [three] [--dir DIR], or:
#   cmake --build <dir> --target bench_uploads
add_custom_target(bench_uploads
  COMMAND ${CMAKE_COMMAND} -E env VANTRI_BUILD_DIR=${CMAKE_BINARY_DIR}
          node ${CMAKE_CURRENT_LIST_DIR}/uploads_bench.mjs
  DEPENDS vantri vantri-sandbox
  USES_TERMINAL
  COMMENT "Upload benchmark (2 GiB through the window, three at once)")
