# The laid-out Windows folders under Wine (see windows_test.cpp), one test set
# for each target of targets.json that runs under Wine, on each Tcl line,
# whose folder is named: the table's wine_tests give the variables of the
# folder and of the directory of the helpers built for it
# (LAUNCHER_WINDOWS_FOLDER and LAUNCHER_WINDOWS_TOOLS for windows-x86, ...),
# a line other than the default with its suffix (..._TCL9_0 for 9.0). A
# set's tests are named TARGET.* (TARGET-tcl9.0.* on 9.0).
file(READ "${PROJECT_SOURCE_DIR}/targets.json" targets_json)
string(JSON target_count LENGTH "${targets_json}" targets)
math(EXPR last_target "${target_count} - 1")
string(JSON line_count LENGTH "${targets_json}" tcl_lines)
math(EXPR last_line "${line_count} - 1")
set(wine_targets "")
foreach(l RANGE ${last_line})
  string(JSON suffix GET "${targets_json}" tcl_lines ${l} suffix)
  string(JSON line GET "${targets_json}" tcl_lines ${l} line)
  string(MAKE_C_IDENTIFIER "${suffix}" variable_suffix)
  string(TOUPPER "${variable_suffix}" variable_suffix)
  foreach(i RANGE ${last_target})
    string(JSON row GET "${targets_json}" targets ${i})
    string(JSON runs GET "${row}" runs)
    if(runs STREQUAL "wine")
      string(JSON name GET "${row}" name)
      string(JSON folder_variable GET "${row}" wine_tests folder_variable)
      string(JSON tools_variable GET "${row}" wine_tests tools_variable)
      set(folder_variable ${folder_variable}${variable_suffix})
      set(tools_variable ${tools_variable}${variable_suffix})
      set(${folder_variable} "" CACHE PATH
          "The ${name} folder on Tcl ${line} laid out by scripts/build-folder.sh ${name} --tests -DLAUNCHER_TCL=${line}, to test under Wine")
      set(${tools_variable} "" CACHE PATH
          "The directory of the ${name} test helpers on Tcl ${line}: tests/win in the tree of scripts/lib/ship.py tree ${name} --tests -DLAUNCHER_TCL=${line}")
      if(${folder_variable})
        list(APPEND wine_targets "${i}/${name}${suffix}/${folder_variable}/${tools_variable}")
      endif()
    endif()
  endforeach()
endforeach()
if(NOT wine_targets)
  return()
endif()

find_program(WINE_PROGRAM wine REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# One prefix for both: made by a Wine that has its 64-bit loader, it runs
# 32-bit programs as well.
set(wine_prefix "${CMAKE_BINARY_DIR}/wine-prefix")
add_test(NAME wine_prefix COMMAND sh "${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh" "${wine_prefix}")
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

# add_windows_tests(TARGET LABEL FOLDER TOOLS HOST PE_FORMAT PE_MAGIC): the
# tests of one folder of TARGET, named LABEL.*; HOST is its mingw-w64
# triple, PE_FORMAT and PE_MAGIC what objdump says of its executable.
function(add_windows_tests target label folder tools host format magic)
  if(NOT tools)
    message(FATAL_ERROR "the ${label} folder needs the directory holding its spawn.exe")
  endif()
  string(MAKE_C_IDENTIFIER "${label}" arch)
  # The settings of the tree that built the folder (the helpers' parent):
  # its Tcl line's names are the ones the folder holds.
  get_filename_component(tree "${tools}/../.." ABSOLUTE)
  load_cache("${tree}" READ_WITH_PREFIX tree_
             TCLTK_PREFIX LAUNCHER_MINGW_HOST CMAKE_TOOLCHAIN_FILE LAUNCHER_CONSOLE LAUNCHER_TCL)
  if(NOT tree_LAUNCHER_TCL)
    set(tree_LAUNCHER_TCL "${launcher_tcl_default}")
  endif()
  launcher_tcl_names("${tree_LAUNCHER_TCL}")
  launcher_test_line_definitions(line_definitions "${tree_LAUNCHER_TCL}")
  add_line_support(_${arch} ${line_definitions})
  find_program(MINGW_OBJDUMP_${arch} ${host}-objdump REQUIRED)
  set(tests windows_tests_${arch})
  add_executable(${tests} windows_test.cpp windows_startup_test.cpp
                 windows_desktop_test.cpp wine_support.cpp e2e_cases.cpp wine_host.cpp)
  target_link_libraries(${tests} PRIVATE e2e_support_${arch} GTest::gtest GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(${tests} PRIVATE
    LAUNCHER_WINDOWS_FOLDER="${folder}"
    LAUNCHER_WINDOWS_TOOLS="${tools}"
    LAUNCHER_WINDOWS_PE_FORMAT="${format}"
    LAUNCHER_WINDOWS_PE_MAGIC="${magic}"
    LAUNCHER_WINDOWS_TARGET="${label}"
    LAUNCHER_WINE="${WINE_PROGRAM}"
    LAUNCHER_WINE_PREFIX="${wine_prefix}"
    LAUNCHER_OBJDUMP="${MINGW_OBJDUMP_${arch}}"
    LAUNCHER_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  # The same launcher built with the other console setting, from the
  # settings of the tree that built the folder.
  if(NOT tree_LAUNCHER_CONSOLE)
    set(tree_LAUNCHER_CONSOLE eager)
  endif()
  other_console_setting("${tree_LAUNCHER_CONSOLE}" other)
  set(other_build "${CMAKE_BINARY_DIR}/${label}-console-${other}")
  set(other_folder "${CMAKE_BINARY_DIR}/${label}-console-${other}-folder")
  # One ctest entry a test, so that they run side by side; each closes only
  # the message boxes of its own executable, and each architecture has
  # scratch folders of its own. TIMEOUT is a last resort behind the time
  # limit on every process a test runs. The folder with the other console
  # setting (whose fixture stands for the prefix too) is where every
  # interpreter is tried under both settings.
  target_compile_definitions(${tests} PRIVATE
    LAUNCHER_WINDOWS_OTHER_CONSOLE_FOLDER="${other_folder}")
  gtest_discover_tests(${tests} TEST_PREFIX "${label}." DISCOVERY_MODE PRE_TEST
    PROPERTIES FIXTURES_REQUIRED other_console_${arch} TIMEOUT 600
    ENVIRONMENT "LAUNCHER_TEST_SCRATCH=${CMAKE_BINARY_DIR}/scratch-${label}")
  add_test(NAME ${label}.lay_out_other_console_folder
    COMMAND ${lay_out_variant} "${other_build}" "${other_folder}"
            "-DCMAKE_TOOLCHAIN_FILE=${tree_CMAKE_TOOLCHAIN_FILE}"
            -DLAUNCHER_MINGW_HOST=${tree_LAUNCHER_MINGW_HOST}
            "-DTCLTK_PREFIX=${tree_TCLTK_PREFIX}" -DLAUNCHER_CONSOLE=${other}
            -DLAUNCHER_TCL=${tree_LAUNCHER_TCL})
  # After the prefix, so that the one fixture the console's tests can name
  # (a discovered test takes one value a property) stands for both.
  set_tests_properties(${label}.lay_out_other_console_folder PROPERTIES
    FIXTURES_SETUP other_console_${arch} FIXTURES_REQUIRED wine_prefix)

  set(console_tests windows_console_tests_${arch})
  add_executable(${console_tests} windows_console_test.cpp wine_support.cpp)
  target_link_libraries(${console_tests} PRIVATE console_cases_${arch} GTest::gtest
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(${console_tests} PRIVATE
    LAUNCHER_WINDOWS_FOLDER="${folder}"
    LAUNCHER_WINDOWS_TOOLS="${tools}"
    LAUNCHER_WINE="${WINE_PROGRAM}"
    LAUNCHER_WINE_PREFIX="${wine_prefix}"
    LAUNCHER_WINDOWS_CONSOLE_SETTING="${tree_LAUNCHER_CONSOLE}"
    LAUNCHER_WINDOWS_OTHER_CONSOLE_SETTING="${other}"
    LAUNCHER_WINDOWS_OTHER_CONSOLE_FOLDER="${other_folder}")
  gtest_discover_tests(${console_tests} TEST_PREFIX "${label}." DISCOVERY_MODE PRE_TEST
    PROPERTIES FIXTURES_REQUIRED other_console_${arch} TIMEOUT 900
    ENVIRONMENT "LAUNCHER_TEST_SCRATCH=${CMAKE_BINARY_DIR}/scratch-${label}")

  add_test(NAME ${label}.icon_resources
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/check_icon_resources.sh" "${folder}/launch.exe")
  # The manifest of the folder's launcher and of its twin with the other
  # code page among the helpers.
  add_test(NAME ${label}.manifest
    COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/check_manifest.py" "${folder}/launch.exe" system)
  add_test(NAME ${label}.manifest_utf-8
    COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/check_manifest.py" "${tools}/launch-utf-8.exe" utf-8)
endfunction()

foreach(entry IN LISTS wine_targets)
  string(REPLACE "/" ";" entry "${entry}")
  list(GET entry 0 i)
  list(GET entry 1 label)
  list(GET entry 2 folder_variable)
  list(GET entry 3 tools_variable)
  string(JSON row GET "${targets_json}" targets ${i})
  string(JSON name GET "${row}" name)
  string(JSON triple GET "${row}" triple)
  string(JSON format GET "${row}" binary_format)
  string(JSON magic GET "${row}" pe_magic)
  add_windows_tests(${name} ${label} "${${folder_variable}}" "${${tools_variable}}"
                    ${triple} ${format} ${magic})
endforeach()
