# Compile options shared by every target of the shell.
add_library(shell_options INTERFACE)
# Designated initialisers leave the other members at their defaults on purpose.
target_compile_options(shell_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(SHELL_WERROR)
  target_compile_options(shell_options INTERFACE -Werror)
endif()
if(SHELL_SANITIZE)
  target_compile_options(shell_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(shell_options INTERFACE -fsanitize=address,undefined)
  # Clang 14 cannot emit the function-type check's prologue for the split
  # parts of a coroutine ("Cannot represent a difference across sections").
  # That check only catches calls through a pointer of the wrong function
  # type; every other check of the undefined-behaviour sanitizer stays on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(shell_options INTERFACE -fno-sanitize=function)
  endif()
endif()
# In the fuzz build the libraries carry coverage too: without it libFuzzer
# sees only the code compiled into the target itself and mutates blindly.
if(SHELL_FUZZ)
  target_compile_options(shell_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# shell_library(name SOURCES ... [DEPS ...])
function(shell_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC shell_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# shell_test(name SOURCES ... [DEPS ...]): one GoogleTest binary, every test
# case registered with CTest on its own so the summary names each one.
include(GoogleTest)
function(shell_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE shell_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# shell_fuzzer(name SOURCES ... [DEPS ...] [SECONDS n]): a libFuzzer target and
# a short bounded run of it registered with CTest (label "fuzz").
function(shell_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(fuzzers ${name})
  target_link_libraries(${name} PRIVATE shell_options ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
  file(MAKE_DIRECTORY "${corpus}")
  set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  set(seed_arg "")
  if(EXISTS "${seeds}")
    set(seed_arg "${seeds}")
  endif()
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${corpus}" ${seed_arg})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

if(SHELL_FUZZ)
  add_custom_target(fuzzers)
endif()

# shell_export_interface(executable LIBRARIES ...): links every object of these libraries
# into the executable and exports their symbols, so that code modules loaded at run time
# can bind to any of them, not only to what the executable happens to use itself.
function(shell_export_interface target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  foreach(lib IN LISTS ARG_LIBRARIES)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        # One option per library: CMake folds repeated options into one.
        target_link_options(${target} PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:${lib}>,--no-whole-archive")
      endif()
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()

# shell_module(name SOURCES ... [OUTPUT_DIR dir]): a code module, built against the
# interface that the shell exports (headers only: its symbols bind to the running shell
# when the module is loaded). Beside the library it writes, in OUTPUT_DIR (default: the
# target's folder), NAME.module (stripped) and NAME.debug (its full symbol table and
# debug information), the two files a module ships as.
function(shell_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE shell_options)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  foreach(dep nlohmann_json::nlohmann_json fmt::fmt glm::glm)
    if(TARGET ${dep})
      target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
  endforeach()
  # Unique symbols would make the module impossible to unload; the shell's own copies of
  # inline statics win anyway, since the executable comes first in symbol lookup.
  target_compile_options(${name} PRIVATE -fno-gnu-unique)
  target_link_options(${name} PRIVATE "LINKER:--build-id")
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(ARG_OUTPUT_DIR)
    set(out "${ARG_OUTPUT_DIR}")
  else()
    set(out "$<TARGET_FILE_DIR:${name}>")
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug "$<TARGET_FILE:${name}>" "${out}/${name}.debug"
    COMMAND ${CMAKE_OBJCOPY} --strip-all "--add-gnu-debuglink=${out}/${name}.debug"
            "$<TARGET_FILE:${name}>" "${out}/${name}.module"
    VERBATIM)
endfunction()
