# zentra_add_gtest(<name> SOURCES <files...> [LIBS <targets...>])
#
# One GoogleTest executable whose cases CTest lists one by one, so `ctest -j`
# spreads them over the cores. Discovery runs when the tests run, not at build
# time, which keeps sanitizer builds quick.
function(zentra_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZENTRA_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# zentra_glob_tests(<name> [LIBS <targets...>])
#
# A subsystem's tests/*_test.cpp files built into one test executable.
function(zentra_glob_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXTRA" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(sources)
    zentra_add_gtest(${name} SOURCES ${sources} ${ARG_EXTRA} LIBS ${ARG_LIBS})
  endif()
endfunction()
