# What makes a folder an application of its own: its files, its program's
# name and its icon. The defaults are the sample's. scripts/lib/ship.py
# holds the rules these settings must meet and the copy of the application
# directory into the folder, so that every folder, shipped or tested, is
# made by the same rules.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(LAUNCHER_SHIP "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/ship.py")

set(LAUNCHER_APP_DIR "${PROJECT_SOURCE_DIR}/app" CACHE PATH
    "Directory whose whole contents go into the folder; it must hold test.tcl")
set(LAUNCHER_NAME "launch" CACHE STRING
    "File name of the executable (NAME.exe on Windows), without extension")
set(LAUNCHER_ICON "${PROJECT_SOURCE_DIR}/res/launch.ico" CACHE FILEPATH
    "Icon file (.ico) whose images become the Windows executable's icon")
get_filename_component(LAUNCHER_APP_DIR "${LAUNCHER_APP_DIR}" ABSOLUTE)
get_filename_component(LAUNCHER_ICON "${LAUNCHER_ICON}" ABSOLUTE)

# The values go through the environment: a name may hold anything, even
# the list separator, and must reach the check as it is.
set(ENV{SHIP_APP_DIR} "${LAUNCHER_APP_DIR}")
set(ENV{SHIP_NAME} "${LAUNCHER_NAME}")
set(ENV{SHIP_ICON} "${LAUNCHER_ICON}")
set(ENV{SHIP_WINDOWS} "0")
if(WIN32)
  set(ENV{SHIP_WINDOWS} "1")
endif()
execute_process(COMMAND "${Python3_EXECUTABLE}" "${LAUNCHER_SHIP}" check-settings
                RESULT_VARIABLE settings_status ERROR_VARIABLE settings_problems)
if(NOT settings_status EQUAL 0)
  message(FATAL_ERROR "${settings_problems}")
endif()

# install_application_dir(): the application directory's contents go into
# the folder beside the launcher, as shipping takes them (links inside it as
# copies, no version-control metadata; anything else unshippable stops the
# install, naming it).
function(install_application_dir)
  set(windows_flag "")
  if(WIN32)
    set(windows_flag "--windows")
  endif()
  install(CODE "
    execute_process(COMMAND [==[${Python3_EXECUTABLE}]==] [==[${LAUNCHER_SHIP}]==] copy-app
                    [==[${LAUNCHER_APP_DIR}]==] \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" ${windows_flag}
                    RESULT_VARIABLE copy_status)
    if(NOT copy_status EQUAL 0)
      message(FATAL_ERROR \"the application directory was not copied into the folder\")
    endif()")
endfunction()
