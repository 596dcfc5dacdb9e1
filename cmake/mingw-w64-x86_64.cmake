# Cross-building the Windows program on Debian with mingw-w64 (posix threads)
# against Qt 5 for Windows in /opt/qt5-mingw64 (tools/windows/build.sh).
#   cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZO_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZO_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${ZO_MINGW_TRIPLET}-windres)

if(NOT ZO_QT_MINGW_PREFIX)
    set(ZO_QT_MINGW_PREFIX /opt/qt5-mingw64)
endif()
set(CMAKE_FIND_ROOT_PATH ${ZO_QT_MINGW_PREFIX} /usr/${ZO_MINGW_TRIPLET})
list(APPEND CMAKE_PREFIX_PATH ${ZO_QT_MINGW_PREFIX})
# Programs (moc, rcc, uic) run on the build machine; libraries, headers and
# CMake packages come from the Windows trees only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
