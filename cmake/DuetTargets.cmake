# Helpers shared by every CMakeLists of the project.

include(GoogleTest)

# Warnings are errors only where we choose (scripts/test and CI turn it on): a packager's
# newer or older compiler may warn about things ours does not, and that must not stop a
# release build.
set(DUET_WARNINGS -Wall -Wextra)
if(DUET_WERROR)
  list(APPEND DUET_WARNINGS -Werror)
endif()

# The hardening Debian's own packages get from dpkg-buildflags: checked string and
# buffer calls, a stack protector, and relocations made read-only before main runs.
# Fortify needs the optimiser; the sanitizers and the fuzzer do checks of their own. A
# level that the packager's flags or the compiler itself already set is kept: defining
# it again would be a warning, and an error under DUET_WERROR.
if(NOT DUET_SANITIZE AND NOT DUET_FUZZ)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE\n#error fortified\n#endif\nint main() {}"
                            DUET_FORTIFY_UNSET)
  unset(CMAKE_REQUIRED_FLAGS)
  if(DUET_FORTIFY_UNSET)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
if(DUET_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(DUET_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "DUET_FUZZ needs clang")
  endif()
  # Instrument our code for coverage so the fuzz targets can steer; only the fuzz
  # executables link the libFuzzer driver itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# duet_add_subfolders([EXCEPT name...]): every folder beside this CMakeLists.txt is one
# area with a CMakeLists.txt of its own. A folder without one is an error, not a silently
# missing target.
function(duet_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS entries)
    get_filename_component(leaf ${dir} NAME)
    if(IS_DIRECTORY ${dir} AND NOT leaf IN_LIST ARG_EXCEPT)
      if(NOT EXISTS ${dir}/CMakeLists.txt)
        message(FATAL_ERROR "${dir} holds no CMakeLists.txt")
      endif()
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# duet_library(NAME SOURCES... [LIBS ...]) - one static library per layer.
function(duet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${DUET_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                                           ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# duet_executable(NAME SOURCES... [LIBS ...])
function(duet_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${DUET_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# What every test process sees: the offscreen platform, where the programs and sources
# are, and sanitizer settings that make a finding fail the test.
set(DUET_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "DUET_BIN_DIR=${DUET_OUTPUT_DIR}"
  "DUET_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  # A station's journal goes under XDG_STATE_HOME: never into the home of whoever runs the
  # tests, even from a test that forgot to give it a folder of its own.
  "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/tests/state"
  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# duet_test(NAME SOURCES... [LIBS ...] [UMOCKDEV] [TIMEOUT s] [LABELS ...])
# Each GoogleTest case becomes its own CTest entry (NAME.Suite.Case), so a failure names
# the case. UMOCKDEV runs the binary under umockdev-wrapper so the real libudev and ioctl
# paths meet a test bed instead of the machine's devices; listing the cases goes through
# the wrapper too. Cases are listed when CTest runs, not at build time, so a build never
# runs an instrumented binary.
function(duet_test name)
  cmake_parse_arguments(ARG "UMOCKDEV" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${DUET_WARNINGS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock duet_test_support)
  # The environment goes on the command line (cmake -E env): CTest's ENVIRONMENT
  # property does not survive gtest_discover_tests' list of properties whole. Listing the
  # cases runs through the same command.
  set(launcher ${CMAKE_COMMAND} -E env ${DUET_TEST_ENVIRONMENT})
  if(ARG_UMOCKDEV)
    find_program(UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)
    list(APPEND launcher ${UMOCKDEV_WRAPPER})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# duet_fuzz(NAME SOURCES... [LIBS ...] [SECONDS s] [CORPUS dir])
# Built only with DUET_FUZZ; the suite runs each target for a few seconds.
function(duet_fuzz name)
  if(NOT DUET_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SECONDS;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 5)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${DUET_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name}-corpus)
  set(seeds "")
  if(ARG_CORPUS)
    set(seeds ${ARG_CORPUS})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1
            sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${ARG_SECONDS} -print_final_stats=1 '${work}' ${seeds}")
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
