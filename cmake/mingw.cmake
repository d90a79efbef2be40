# Cross-compiling the Windows launcher with Debian's mingw-w64, for the
# target triple in LAUNCHER_MINGW_HOST: i686-w64-mingw32 (32-bit, the
# default) or x86_64-w64-mingw32 (64-bit).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake -DLAUNCHER_MINGW_HOST=x86_64-w64-mingw32 ...
if(NOT LAUNCHER_MINGW_HOST)
  set(LAUNCHER_MINGW_HOST i686-w64-mingw32)
endif()
set(LAUNCHER_MINGW_HOST "${LAUNCHER_MINGW_HOST}" CACHE STRING "mingw-w64 target triple")
# The checks CMake compiles in trees of their own read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LAUNCHER_MINGW_HOST)

string(REGEX REPLACE "-.*" "" processor "${LAUNCHER_MINGW_HOST}")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_C_COMPILER ${LAUNCHER_MINGW_HOST}-gcc)
set(CMAKE_CXX_COMPILER ${LAUNCHER_MINGW_HOST}-g++)
set(CMAKE_RC_COMPILER ${LAUNCHER_MINGW_HOST}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${LAUNCHER_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
