shell_fuzzer(boot_config_fuzzer
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/boot_config_fuzzer.cpp"
  DEPS config)
