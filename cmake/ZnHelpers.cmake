# Shared CMake helpers for tests, tools and games.

# zn_add_test(NAME name SOURCES ...): a GoogleTest executable linked with the engine, run by ctest.
function(zn_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE zanove_engine GTest::gtest GTest::gtest_main ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The folders are compiled in (an environment list of two values does not survive
  # gtest_discover_tests); ZN_BIN_DIR in the environment still wins when set.
  target_compile_definitions(${T_NAME} PRIVATE ZN_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
    ZN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZN_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
