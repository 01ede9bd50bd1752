# Arbitrary bytes into the HTTP body decoder, the update-info reader, the version reader
# and the address parser.
shell_fuzzer(update_response_fuzzer
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/update_response_fuzzer.cpp"
  DEPS launcher platform_http platform_json)
