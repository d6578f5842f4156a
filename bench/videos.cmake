# Video area benchmarks in the real window: a 1 GiB download against curl with the application's
# memory while three run at once, and the grid of a 10,000-video project scrolled to its end.
# Run with bench/videos_bench.mjs [download] [grid], or:
#   cmake --build <dir> --target bench_videos
add_custom_target(bench_videos
  COMMAND ${CMAKE_COMMAND} -E env VANTRI_BUILD_DIR=${CMAKE_BINARY_DIR}
          node ${CMAKE_CURRENT_LIST_DIR}/videos_bench.mjs
  DEPENDS vantri vantri-sandbox
  USES_TERMINAL
  COMMENT "Video area benchmark (download through the window, grid scrolling)")
