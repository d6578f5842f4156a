# Window shell benchmarks: start-up and bridge round trip of the application beside a bare
# WebKitGTK window (the floor). Run with bench/shell_bench.mjs, or:
#   cmake --build <dir> --target bench_shell
if(TARGET vantri_shell)
  pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(vantri-bench-bare ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp)
  target_include_directories(vantri-bench-bare PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(vantri-bench-bare PRIVATE ${VANTRI_WARNINGS})
  target_link_libraries(vantri-bench-bare PRIVATE PkgConfig::BENCH_WEBKIT)

  add_executable(vantri-bench-app ${CMAKE_CURRENT_LIST_DIR}/app_probe.cpp)
  target_compile_options(vantri-bench-app PRIVATE ${VANTRI_WARNINGS})
  target_link_libraries(vantri-bench-app PRIVATE vantri_shell)

  set_target_properties(vantri-bench-bare vantri-bench-app PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  add_custom_target(bench_shell
    COMMAND ${CMAKE_COMMAND} -E env VANTRI_BUILD_DIR=${CMAKE_BINARY_DIR}
            node ${CMAKE_CURRENT_LIST_DIR}/shell_bench.mjs
    DEPENDS vantri-bench-bare vantri-bench-app vantri
    USES_TERMINAL
    COMMENT "Window shell benchmark")
endif()
