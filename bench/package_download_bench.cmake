# The whole update through the shell executable from nginx into an empty data folder
# against curl fetching the same files, for four packages; and the package manager's
# memory growth over a download.
shell_benchmark(package_download_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/package_download_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/BenchSupport.cpp
  DEPS platform_packages package_builder_lib static_host platform_http platform_engine)
add_dependencies(package_download_bench shell)
