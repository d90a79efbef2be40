# What makes a folder an application of its own: every application setting,
# declared here once with its type, its default, its check and what it is.
# scripts/lib/ship.py holds the checks (one checker, one message style) and
# the copy of the application directory into the folder, so that every
# folder, shipped or tested, is made by the same rules. ship.py reads this
# list by running this file as a script (cmake -P), which prints it as JSON.
#
# launcher_setting(NAME TYPE DEFAULT CHECK [CHOICE ...] DOC TEXT): CHECK names
# ship.py's check of the value (app-dir, target-app-dir, name, icon, version,
# text, choice, maintainer);
# a choice setting lists its values.
get_filename_component(launcher_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(launcher_settings_json "[]")
function(launcher_setting name type default check)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "DOC" "")
  set(choices ${arg_UNPARSED_ARGUMENTS})
  set(row "{}")
  # string(JSON SET) takes JSON: each text goes in through an escaped copy.
  foreach(field name type default check)
    launcher_json_string("${${field}}" quoted)
    string(JSON row SET "${row}" ${field} "${quoted}")
  endforeach()
  set(list "[]")
  foreach(choice IN LISTS choices)
    launcher_json_string("${choice}" quoted)
    string(JSON length LENGTH "${list}")
    string(JSON list SET "${list}" ${length} "${quoted}")
  endforeach()
  string(JSON row SET "${row}" choices "${list}")
  string(JSON length LENGTH "${launcher_settings_json}")
  string(JSON all SET "${launcher_settings_json}" ${length} "${row}")
  set(launcher_settings_json "${all}" PARENT_SCOPE)
  if(CMAKE_SCRIPT_MODE_FILE)
    return()
  endif()
  set(${name} "${default}" CACHE ${type} "${arg_DOC}")
  # An empty path stays empty: it says "none", not the current directory.
  if((type STREQUAL "PATH" OR type STREQUAL "FILEPATH") AND NOT "${${name}}" STREQUAL "")
    get_filename_component(absolute "${${name}}" ABSOLUTE)
    set(${name} "${absolute}" PARENT_SCOPE)
  endif()
  if(choices)
    set_property(CACHE ${name} PROPERTY STRINGS ${choices})
  endif()
endfunction()

# A text as a JSON string.
function(launcher_json_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  # The other control characters, spelled \u00XX.
  foreach(code RANGE 1 31)
    string(ASCII ${code} char)
    if(text MATCHES "${char}")
      math(EXPR hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${hex}" 2 -1 hex)
      string(LENGTH "${hex}" digits)
      if(digits LESS 2)
        set(hex "0${hex}")
      endif()
      string(REPLACE "${char}" "\\u00${hex}" text "${text}")
    endif()
  endforeach()
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

launcher_setting(LAUNCHER_APP_DIR PATH "${launcher_root}/app" app-dir
  DOC "Directory whose whole contents go into the folder; it must hold test.tcl")
# One target's own content (its compiled extensions, say), beside the
# application directory's: build-folder.sh and build-dist.sh give each
# target's tree the directory with @TARGET@ spelled as the target's name.
launcher_setting(LAUNCHER_TARGET_APP_DIR PATH "" target-app-dir
  DOC "Directory whose contents go into this target's folder after LAUNCHER_APP_DIR's (optional); build-folder.sh and build-dist.sh replace @TARGET@ in it by the target's name")
launcher_setting(LAUNCHER_NAME STRING "launch" name
  DOC "File name of the executable (NAME.exe on Windows), without extension")
launcher_setting(LAUNCHER_ICON FILEPATH "${launcher_root}/res/launch.ico" icon
  DOC "Icon file (.ico) whose images become the Windows executable's icon")
# When Tk's console is built: before the start-up script, or on the
# script's first call of `console` (which then pays for the build).
launcher_setting(LAUNCHER_CONSOLE STRING "eager" choice eager on-demand
  DOC "When Tk's console is built: eager (before the start-up script) or on-demand (on the first call of console)")
# What Windows shows of the program (Properties, Task Manager), and the ANSI
# code page it runs with.
launcher_setting(LAUNCHER_VERSION STRING "1.0.0" version
  DOC "The application's version: one to four numbers of at most 65535, such as 1.2.3")
launcher_setting(LAUNCHER_COMPANY STRING "" text
  DOC "The company named in the version resource (optional)")
launcher_setting(LAUNCHER_COPYRIGHT STRING "" text
  DOC "The copyright notice of the version resource (optional)")
launcher_setting(LAUNCHER_CODE_PAGE STRING "system" choice system utf-8
  DOC "The Windows program's ANSI code page: system, or utf-8 (Windows 10 1903 and later)")
# Who answers for the .deb (its Maintainer field).
launcher_setting(LAUNCHER_MAINTAINER STRING "" maintainer
  DOC "The .deb's maintainer, a name and an address: Jane Doe <jane@example.org> (optional)")
# The Tcl/Tk line the folder is built on: the lines are targets.json's,
# the default one first.
file(READ "${launcher_root}/targets.json" launcher_targets_json)
string(JSON launcher_tcl_count LENGTH "${launcher_targets_json}" tcl_lines)
math(EXPR launcher_tcl_last "${launcher_tcl_count} - 1")
set(launcher_tcl_lines "")
foreach(i RANGE ${launcher_tcl_last})
  string(JSON line GET "${launcher_targets_json}" tcl_lines ${i} line)
  string(JSON default GET "${launcher_targets_json}" tcl_lines ${i} default)
  if(default)
    list(PREPEND launcher_tcl_lines "${line}")
  else()
    list(APPEND launcher_tcl_lines "${line}")
  endif()
endforeach()
list(GET launcher_tcl_lines 0 launcher_tcl_default)
string(REPLACE ";" " or " launcher_tcl_choices "${launcher_tcl_lines}")
launcher_setting(LAUNCHER_TCL STRING "${launcher_tcl_default}" choice ${launcher_tcl_lines}
  DOC "The Tcl/Tk line the folder is built on: ${launcher_tcl_choices}")

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${launcher_settings_json}")
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(LAUNCHER_SHIP "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/ship.py")

# The declarations and the values go through the environment: a value may
# hold anything, even the list separator, and must reach the check as it is.
set(ENV{SHIP_SETTINGS} "${launcher_settings_json}")
string(JSON count LENGTH "${launcher_settings_json}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${launcher_settings_json}" ${i} name)
  set(ENV{SHIP_${name}} "${${name}}")
endforeach()
set(ENV{SHIP_WINDOWS} "0")
if(WIN32)
  set(ENV{SHIP_WINDOWS} "1")
endif()
execute_process(COMMAND "${Python3_EXECUTABLE}" "${LAUNCHER_SHIP}" check-settings
                RESULT_VARIABLE settings_status ERROR_VARIABLE settings_problems
                OUTPUT_VARIABLE settings_warnings OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT settings_status EQUAL 0)
  message(FATAL_ERROR "${settings_problems}")
endif()
if(NOT settings_warnings STREQUAL "")
  message(WARNING "${settings_warnings}")
endif()

# A LAUNCHER_* name that nothing takes (a misspelt setting) stops the
# configuration, once the whole project has declared its own: CMake itself
# would only warn that it was not used. A name given on the command line and
# never declared keeps CMake's "No help" text; it leaves the cache again, so
# that the next configuration without it is not refused.
function(launcher_check_setting_names)
  get_cmake_property(cache CACHE_VARIABLES)
  set(given "")
  set(build "")
  foreach(name IN LISTS cache)
    if(NOT name MATCHES "^LAUNCHER_")
      continue()
    endif()
    get_property(help CACHE ${name} PROPERTY HELPSTRING)
    if(help STREQUAL "No help, variable specified on the command line.")
      list(APPEND given ${name})
    else()
      list(APPEND build ${name})
    endif()
  endforeach()
  set(ENV{SHIP_GIVEN} "${given}")
  set(ENV{SHIP_BUILD} "${build}")
  set(ENV{SHIP_SETTINGS} "${launcher_settings_json}")
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${LAUNCHER_SHIP}" check-setting-names
                  RESULT_VARIABLE names_status OUTPUT_VARIABLE unknown
                  ERROR_VARIABLE names_problems OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT names_status EQUAL 0)
    foreach(name IN LISTS unknown)
      unset(${name} CACHE)
    endforeach()
    message(FATAL_ERROR "${names_problems}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL launcher_check_setting_names)

# install_application_dir(): the application directory's contents go into
# the folder beside the launcher, as shipping takes them (links inside it as
# copies, no version-control metadata; anything else unshippable stops the
# install, naming it). A shipping run (SHIP_COPIES_APP=1) copies them itself,
# from the one scan it has checked, after the install, replacing nothing.
function(install_application_dir)
  set(windows_flag "")
  if(WIN32)
    set(windows_flag "--windows")
  endif()
  install(CODE "
    if(NOT \"\$ENV{SHIP_COPIES_APP}\" STREQUAL \"1\")
      execute_process(COMMAND [==[${Python3_EXECUTABLE}]==] [==[${LAUNCHER_SHIP}]==] copy-app
                      [==[${LAUNCHER_APP_DIR}]==] \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" ${windows_flag}
                      RESULT_VARIABLE copy_status)
      if(NOT copy_status EQUAL 0)
        message(FATAL_ERROR \"the application directory was not copied into the folder\")
      endif()
    endif()")
  if(NOT LAUNCHER_TARGET_APP_DIR STREQUAL "")
    # Joins what is there and replaces nothing of it.
    install(CODE "
      execute_process(COMMAND [==[${Python3_EXECUTABLE}]==] [==[${LAUNCHER_SHIP}]==] copy-app
                      [==[${LAUNCHER_TARGET_APP_DIR}]==] \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\"
                      ${windows_flag} --join RESULT_VARIABLE copy_status)
      if(NOT copy_status EQUAL 0)
        message(FATAL_ERROR \"the target's application directory was not copied into the folder\")
      endif()")
  endif()
endfunction()
