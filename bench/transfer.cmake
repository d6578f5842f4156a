# Transfer engine throughput through vantri-bridge, against curl and aria2c on loopback:
#   cmake --build <dir> --target bench_transfer
add_custom_target(bench_transfer
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.py --bridge $<TARGET_FILE:vantri-bridge>
  DEPENDS vantri-bridge
  USES_TERMINAL
  COMMENT "Transfer engine benchmark")
