# Main-thread busy time per frame while the whole shell downloads a package from nginx.
shell_benchmark(download_frames_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/download_frames_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/BenchSupport.cpp
  DEPS shell_app package_builder_lib static_host)
