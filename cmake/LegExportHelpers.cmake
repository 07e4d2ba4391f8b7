# legexport_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of one subsystem; headers are included as "<module>/X.h".
function(legexport_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE legexport_warnings ${ARG_PRIVATE_LIBS})
endfunction()

# legexport_add_test(<name> SOURCES ... LIBS ... [LABELS label] [TIMEOUT seconds])
# One GoogleTest executable per module; every test case becomes a CTest test carrying the label.
# Tests find their data through compile-time defines, never through the working directory.
function(legexport_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock legexport_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${name} PRIVATE
    LEGEXPORT_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    LEGEXPORT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # An empty LABELS value would swallow the next keyword, so a label is added only when
  # given. The discovered tests can carry one label only: gtest_discover_tests flattens
  # the properties, so every label after the first would be read as a property name.
  set(properties TIMEOUT ${ARG_TIMEOUT})
  list(LENGTH ARG_LABELS labelCount)
  if(labelCount GREATER 1)
    message(FATAL_ERROR "legexport_add_test(${name}): one label per test program, not ${ARG_LABELS}")
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  # Listing the tests of a program built with a sanitizer can take longer than the
  # default of five seconds.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
