# Arbitrary bytes into the HTTP body decoder, the update-info reader, the version reader,
# the address parser, the body excerpt of the log and the terminal's escaping.
shell_fuzzer(update_response_fuzzer
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/update_response_fuzzer.cpp"
  DEPS launcher platform_engine platform_http platform_json)
