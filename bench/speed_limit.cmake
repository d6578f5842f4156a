# Three downloads under one shared speed limit, through vantri-bridge, on loopback:
#   cmake --build <dir> --target bench_speed_limit
add_custom_target(bench_speed_limit
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/speed_limit_bench.py --bridge $<TARGET_FILE:vantri-bridge>
  DEPENDS vantri-bridge
  USES_TERMINAL
  COMMENT "Speed limit benchmark")
