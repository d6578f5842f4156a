# Transfer digests: CPU per GiB of each digest, of hash_file, and of a download's hasher beside a
# writer. Build with optimisation, then:
#   cmake --build <dir> --target bench_digest
add_executable(vantri_digest_bench ${CMAKE_CURRENT_LIST_DIR}/digest_bench.cpp)
target_compile_options(vantri_digest_bench PRIVATE ${VANTRI_WARNINGS})
target_link_libraries(vantri_digest_bench PRIVATE vantri_transfer)
set_target_properties(vantri_digest_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_custom_target(bench_digest
  COMMAND vantri_digest_bench
  DEPENDS vantri_digest_bench
  USES_TERMINAL
  COMMENT "Transfer digest benchmark")
