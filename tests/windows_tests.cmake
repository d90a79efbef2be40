# The laid-out Windows folder under Wine (see windows_test.cpp); included
# when LAUNCHER_WINDOWS_FOLDER names one.
if(NOT LAUNCHER_WINDOWS_TOOLS)
  message(FATAL_ERROR "LAUNCHER_WINDOWS_FOLDER needs LAUNCHER_WINDOWS_TOOLS: the directory holding spawn.exe")
endif()
find_program(WINE_PROGRAM wine REQUIRED)
find_program(MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

set(wine_prefix "${CMAKE_BINARY_DIR}/wine-prefix")
add_test(NAME wine_prefix COMMAND sh "${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh" "${wine_prefix}")
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

add_executable(windows_tests windows_test.cpp windows_startup_test.cpp wine_support.cpp)
target_link_libraries(windows_tests PRIVATE e2e_support GTest::gtest GTest::gtest_main
                      Threads::Threads)
target_compile_definitions(windows_tests PRIVATE
  LAUNCHER_WINDOWS_FOLDER="${LAUNCHER_WINDOWS_FOLDER}"
  LAUNCHER_WINDOWS_TOOLS="${LAUNCHER_WINDOWS_TOOLS}"
  LAUNCHER_WINE="${WINE_PROGRAM}"
  LAUNCHER_WINE_PREFIX="${wine_prefix}"
  LAUNCHER_OBJDUMP="${MINGW_OBJDUMP}"
  LAUNCHER_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
  LAUNCHER_TCL_LINE="${TCL_LINE}" LAUNCHER_TK_LINE="${TK_LINE}")
# One ctest entry a test, so that they run side by side; each closes only
# the message boxes of its own executable. TIMEOUT is a last resort behind
# the time limit on every process a test runs.
gtest_discover_tests(windows_tests TEST_PREFIX "windows." DISCOVERY_MODE PRE_TEST
  PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 600)

add_test(NAME windows.icon_resources
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/check_icon_resources.sh" "${LAUNCHER_WINDOWS_FOLDER}/launch.exe")
