# A package update from nginx into an empty cache against curl fetching the same files.
shell_benchmark(package_download_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/package_download_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/BenchSupport.cpp
  DEPS platform_packages package_builder_lib static_host platform_http platform_engine)
