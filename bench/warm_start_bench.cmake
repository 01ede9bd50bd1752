# The shell's warm start with a large complete cache against a one-file package.
shell_benchmark(warm_start_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/warm_start_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/BenchSupport.cpp
  DEPS package_builder_lib static_host platform_packages_formats)
add_dependencies(warm_start_bench shell)
