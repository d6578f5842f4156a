# Batch transfers at scale in the real window: a folder upload of 100,000 small files in 1,000
# folders, and a project download of 11,000 videos from its manifest. Run with
# bench/batch_bench.mjs [upload] [download], or:
#   cmake --build <dir> --target bench_batch
if(TARGET vantri)
  add_custom_target(bench_batch
    COMMAND ${CMAKE_COMMAND} -E env VANTRI_BUILD_DIR=${CMAKE_BINARY_DIR}
            node ${CMAKE_CURRENT_LIST_DIR}/batch_bench.mjs
    DEPENDS vantri vantri-sandbox vantri-screen-shot
    USES_TERMINAL
    COMMENT "Batch transfers benchmark (folder upload of 100,000 files, project download of 11,000)")
endif()
