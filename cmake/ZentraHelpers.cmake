# zentra_add_gtest(<name> [TSAN] [CROSS] SOURCES <files...> [LIBS <targets...>])
#
# One GoogleTest executable whose cases CTest lists one by one, so `ctest -j`
# spreads them over the cores. Discovery runs when the tests run, not at build
# time, which keeps sanitizer builds quick.
#
# TSAN: the executable also belongs to the ThreadSanitizer configuration
# (ZENTRA_TSAN), which builds and runs only such executables; give it to the
# tests of code that runs threads.
#
# CROSS: the executable also belongs to a cross build's tests (the aarch64
# step of `make test`), which builds and runs only such executables unless
# ZENTRA_CROSS_ALL_TESTS is on; give it to the tests of code whose behaviour
# can depend on the processor: its own code paths, memory ordering, the
# layout and byte order of wire and file data, variadic arguments, system
# calls.
# GCC 12's optimiser reports impossible sizes inside libstdc++ itself: an
# overlap in `"literal" + std::string&&` (the size_t wrap-around path of
# basic_string::insert) and a memcmp bound past the object size when vectors
# are compared in a std::set. Optimised builds of the tests print that noise
# for test code that is fine; GCC 13 no longer does.
function(zentra_quiet_gcc12_string_concat target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict -Wno-stringop-overread>)
  endif()
endfunction()

function(zentra_add_gtest name)
  cmake_parse_arguments(ARG "TSAN;CROSS" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZENTRA_BUILD_TESTS)
    return()
  endif()
  if(ZENTRA_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING AND NOT ZENTRA_CROSS_ALL_TESTS AND NOT ARG_CROSS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES ZENTRA_PROGRAM_KIND test)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # The test code below tests/ compiles unoptimised: it only drives the code
  # under test, which keeps the configuration's optimisation, and the
  # GoogleTest-heavy sources take about half the time to compile so (most of
  # what a test build compiles).
  foreach(src ${ARG_SOURCES})
    if(NOT src MATCHES "^\\$<")
      get_filename_component(path ${src} ABSOLUTE)
      if(path MATCHES "/tests/")
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -O0)
      endif()
    endif()
  endforeach()
  zentra_quiet_gcc12_string_concat(${name})
  # No fuzzer reaches the test code itself: it compiles without the
  # coverage instrumentation (the libraries under test keep theirs).
  if(ZENTRA_FUZZ_LINK)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
  if(ZENTRA_TSAN)
    add_dependencies(zentra_tsan_tests ${name})
  endif()
endfunction()

# zentra_glob_tests(<name> [TSAN] [CROSS] [LIBS <targets...>] [EXTRA <files...>])
#
# A subsystem's tests/*_test.cpp files built into one test executable.
function(zentra_glob_tests name)
  cmake_parse_arguments(ARG "TSAN;CROSS" "" "LIBS;EXTRA" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  set(flags)
  foreach(flag TSAN CROSS)
    if(ARG_${flag})
      list(APPEND flags ${flag})
    endif()
  endforeach()
  if(sources)
    zentra_add_gtest(${name} ${flags} SOURCES ${sources} ${ARG_EXTRA} LIBS ${ARG_LIBS})
  endif()
endfunction()

# zentra_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] CORPUS <dir>)
#
# A libFuzzer target: <files> define LLVMFuzzerTestOneInput. Where the
# compiler is clang and the configuration is the sanitizer one (ZENTRA_SANITIZE,
# or ZENTRA_FUZZ) it links libFuzzer over the same objects the tests use; CTest
# replays its corpus (corpus.<name>) with the tests, and runs it for
# ZENTRA_FUZZ_SECONDS on a scratch copy of the corpus (fuzz.<name>, label
# "fuzz"). In every other configuration but ThreadSanitizer it links a small
# driver that runs each corpus file once, so that build replays the corpus too.
function(zentra_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "zentra_add_fuzzer(${name}): CORPUS is required")
  endif()
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
  if(ZENTRA_FUZZ_LINK)
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES ZENTRA_PROGRAM_KIND fuzz)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(zentra_fuzzers ${name})
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer.sh $<TARGET_FILE:${name}> ${work} ${corpus}
              ${ZENTRA_FUZZ_SECONDS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
    if(ZENTRA_BUILD_TESTS)
      add_test(NAME corpus.${name}
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzzer.sh --replay $<TARGET_FILE:${name}> ${corpus})
    endif()
  elseif(ZENTRA_BUILD_TESTS AND NOT ZENTRA_TSAN)
    # The replay driver compiles once for all fuzz targets.
    if(NOT TARGET zentra_fuzz_replay)
      add_library(zentra_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/testsupport/src/fuzz_replay.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:zentra_fuzz_replay>)
    set_target_properties(${name} PROPERTIES ZENTRA_PROGRAM_KIND fuzz)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    add_test(NAME corpus.${name} COMMAND ${name} ${corpus})
  endif()
endfunction()

# zentra_helper_cli(<targets...>)
#
# Our own helper programs (stand-ins, demos, test writers and drivers) answer
# -h/--help and a bad command line the same way through the header-only
# testsupport/helper_cli.h: they get its include folder, nothing to link, so
# demos built without the tests reach it as well.
function(zentra_helper_cli)
  foreach(target ${ARGN})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/include)
  endforeach()
endfunction()

# zentra_helper_programs(<out>)
#
# Every program target of the build, in every folder, that is no product,
# test, benchmark or fuzz target: our own helper programs (stand-ins, demos,
# test writers and drivers). zentra_add_gtest, zentra_add_fuzzer, the
# benchmarks and the product list give their programs a ZENTRA_PROGRAM_KIND;
# a program made with add_executable alone is a helper, so a new one is
# never left out of what all helpers are held to.
function(zentra_helper_programs out)
  set(found)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      get_target_property(kind ${t} ZENTRA_PROGRAM_KIND)
      if(type STREQUAL "EXECUTABLE" AND NOT kind)
        list(APPEND found ${t})
      endif()
    endforeach()
  endwhile()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
