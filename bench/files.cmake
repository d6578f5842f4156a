# File services: read_dir_recursive against find on 100,000 files, one save of a 10,000-item
# state, and the crash drill (1,000 kills). Build with optimisation, then:
#   cmake --build <dir> --target bench_files
add_executable(vantri_files_bench ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp)
target_compile_options(vantri_files_bench PRIVATE ${VANTRI_WARNINGS})
target_link_libraries(vantri_files_bench PRIVATE vantri_files)
set_target_properties(vantri_files_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_custom_target(bench_files
  COMMAND vantri_files_bench
  DEPENDS vantri_files_bench
  USES_TERMINAL
  COMMENT "File services benchmark")
