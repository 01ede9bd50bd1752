shell_fuzzer(package_formats_fuzzer
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/package_formats_fuzzer.cpp"
  DEPS platform_packages_formats)
