shell_fuzzer(elf_image_fuzzer
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/elf_image_fuzzer.cpp"
  DEPS platform_modules)
