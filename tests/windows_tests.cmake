# The laid-out Windows folders under Wine (see windows_test.cpp), one test set
# per architecture whose folder is named: LAUNCHER_WINDOWS_FOLDER (32-bit)
# and LAUNCHER_WINDOWS_X64_FOLDER (64-bit), each with the directory of the
# helpers built for it.
find_program(WINE_PROGRAM wine REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# One prefix for both: made by a Wine that has its 64-bit loader, it runs
# 32-bit programs as well.
set(wine_prefix "${CMAKE_BINARY_DIR}/wine-prefix")
add_test(NAME wine_prefix COMMAND sh "${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh" "${wine_prefix}")
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

# add_windows_tests(ARCH FOLDER TOOLS HOST PE_FORMAT PE_MAGIC): the tests of
# one folder, named windows-ARCH.*; HOST is its mingw-w64 triple, PE_FORMAT
# and PE_MAGIC what objdump says of its executable.
function(add_windows_tests arch folder tools host format magic)
  if(NOT tools)
    message(FATAL_ERROR "the ${arch} Windows folder needs the directory holding its spawn.exe")
  endif()
  find_program(MINGW_OBJDUMP_${arch} ${host}-objdump REQUIRED)
  set(tests windows_tests_${arch})
  add_executable(${tests} windows_test.cpp windows_startup_test.cpp
                 windows_desktop_test.cpp wine_support.cpp e2e_cases.cpp wine_host.cpp)
  target_link_libraries(${tests} PRIVATE e2e_support GTest::gtest GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(${tests} PRIVATE
    LAUNCHER_WINDOWS_FOLDER="${folder}"
    LAUNCHER_WINDOWS_TOOLS="${tools}"
    LAUNCHER_WINDOWS_PE_FORMAT="${format}"
    LAUNCHER_WINDOWS_PE_MAGIC="${magic}"
    LAUNCHER_WINE="${WINE_PROGRAM}"
    LAUNCHER_WINE_PREFIX="${wine_prefix}"
    LAUNCHER_OBJDUMP="${MINGW_OBJDUMP_${arch}}"
    LAUNCHER_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
    LAUNCHER_TCL_LINE="${TCL_LINE}" LAUNCHER_TK_LINE="${TK_LINE}")
  # The same launcher built with the other console setting, from the
  # settings of the tree that built the folder (the helpers' parent).
  get_filename_component(tree "${tools}/../.." ABSOLUTE)
  load_cache("${tree}" READ_WITH_PREFIX tree_
             TCLTK_PREFIX LAUNCHER_MINGW_HOST CMAKE_TOOLCHAIN_FILE LAUNCHER_CONSOLE)
  if(NOT tree_LAUNCHER_CONSOLE)
    set(tree_LAUNCHER_CONSOLE eager)
  endif()
  other_console_setting("${tree_LAUNCHER_CONSOLE}" other)
  set(other_build "${CMAKE_BINARY_DIR}/windows-${arch}-console-${other}")
  set(other_folder "${CMAKE_BINARY_DIR}/windows-${arch}-console-${other}-folder")
  # One ctest entry a test, so that they run side by side; each closes only
  # the message boxes of its own executable, and each architecture has
  # scratch folders of its own. TIMEOUT is a last resort behind the time
  # limit on every process a test runs.
  # The folder with the other console setting (whose fixture stands for the
  # prefix too) is where every interpreter is tried under both settings.
  target_compile_definitions(${tests} PRIVATE
    LAUNCHER_WINDOWS_OTHER_CONSOLE_FOLDER="${other_folder}")
  gtest_discover_tests(${tests} TEST_PREFIX "windows-${arch}." DISCOVERY_MODE PRE_TEST
    PROPERTIES FIXTURES_REQUIRED other_console_${arch} TIMEOUT 600
    ENVIRONMENT "LAUNCHER_TEST_SCRATCH=${CMAKE_BINARY_DIR}/scratch-windows-${arch}")

  add_test(NAME windows-${arch}.lay_out_other_console_folder
    COMMAND sh -c "'${CMAKE_COMMAND}' -S '${PROJECT_SOURCE_DIR}' -B '${other_build}' -DCMAKE_TOOLCHAIN_FILE='${tree_CMAKE_TOOLCHAIN_FILE}' -DLAUNCHER_MINGW_HOST=${tree_LAUNCHER_MINGW_HOST} -DTCLTK_PREFIX='${tree_TCLTK_PREFIX}' -DLAUNCHER_CONSOLE=${other} -DLAUNCHER_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null && '${CMAKE_COMMAND}' --build '${other_build}' >/dev/null && rm -rf '${other_folder}' && '${CMAKE_COMMAND}' --install '${other_build}' --prefix '${other_folder}' >/dev/null")
  # After the prefix, so that the one fixture the console's tests can name
  # (a discovered test takes one value a property) stands for both.
  set_tests_properties(windows-${arch}.lay_out_other_console_folder PROPERTIES
    FIXTURES_SETUP other_console_${arch} FIXTURES_REQUIRED wine_prefix)

  set(console_tests windows_console_tests_${arch})
  add_executable(${console_tests} windows_console_test.cpp wine_support.cpp)
  target_link_libraries(${console_tests} PRIVATE console_cases GTest::gtest
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(${console_tests} PRIVATE
    LAUNCHER_WINDOWS_FOLDER="${folder}"
    LAUNCHER_WINDOWS_TOOLS="${tools}"
    LAUNCHER_WINE="${WINE_PROGRAM}"
    LAUNCHER_WINE_PREFIX="${wine_prefix}"
    LAUNCHER_WINDOWS_CONSOLE_SETTING="${tree_LAUNCHER_CONSOLE}"
    LAUNCHER_WINDOWS_OTHER_CONSOLE_SETTING="${other}"
    LAUNCHER_WINDOWS_OTHER_CONSOLE_FOLDER="${other_folder}")
  gtest_discover_tests(${console_tests} TEST_PREFIX "windows-${arch}." DISCOVERY_MODE PRE_TEST
    PROPERTIES FIXTURES_REQUIRED other_console_${arch} TIMEOUT 900
    ENVIRONMENT "LAUNCHER_TEST_SCRATCH=${CMAKE_BINARY_DIR}/scratch-windows-${arch}")

  add_test(NAME windows-${arch}.icon_resources
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/check_icon_resources.sh" "${folder}/launch.exe")
  # The manifest of the folder's launcher and of its twin with the other
  # code page among the helpers.
  add_test(NAME windows-${arch}.manifest
    COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/check_manifest.py" "${folder}/launch.exe" system)
  add_test(NAME windows-${arch}.manifest_utf-8
    COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/check_manifest.py" "${tools}/launch-utf-8.exe" utf-8)
endfunction()

if(LAUNCHER_WINDOWS_FOLDER)
  add_windows_tests(x86 "${LAUNCHER_WINDOWS_FOLDER}" "${LAUNCHER_WINDOWS_TOOLS}"
                    i686-w64-mingw32 pei-i386 PE32)
endif()
if(LAUNCHER_WINDOWS_X64_FOLDER)
  add_windows_tests(x64 "${LAUNCHER_WINDOWS_X64_FOLDER}" "${LAUNCHER_WINDOWS_X64_TOOLS}"
                    x86_64-w64-mingw32 pei-x86-64 PE32+)
endif()
