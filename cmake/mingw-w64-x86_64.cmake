# Cross-building the Windows x86-64 program with Debian's MinGW-w64 (posix threads); wine runs
# what is built, so try_run and ctest work as on the machine itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Wine runs in a prefix of the build's own, quietly, without asking to install Mono or Gecko and
# without handing addresses to the desktop's browser.
set(WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "wine prefix for running what is built")
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winebrowser.exe=d wine)

# Libraries and headers come from the MinGW tree only, never from Linux's own /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
