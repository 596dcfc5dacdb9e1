# The Windows build's tests: the test programs of the modules whose tests need
# no Linux service, and the Win32 layer's own tests (tests/platformwin/). When
# the build runs on Linux they run under Wine through
# tools/windows/wine-test.sh, each in a fresh copy of a Wine prefix made once
# under the build folder; on Windows itself they run as they are.
set(ZO_TESTSUPPORT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/testsupport)
add_library(testsupport STATIC ${ZO_TESTSUPPORT_DIR}/tempenv.cpp ${ZO_TESTSUPPORT_DIR}/tempenv.h
    ${ZO_TESTSUPPORT_DIR}/files.h ${ZO_TESTSUPPORT_DIR}/images.h ${ZO_TESTSUPPORT_DIR}/fakeserialdevice.h)
target_include_directories(testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(testsupport PUBLIC zocore Qt5::Test)

# Every test program in one folder, with a qt.conf that points Qt at the
# plugins of the Qt it was built with (Wine drops the QT_* variables).
set(ZO_WIN_TEST_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ZO_WIN_TEST_BIN})
get_target_property(ZO_QT_CORE_DLL Qt5::Core IMPORTED_LOCATION_RELEASE)
if(NOT ZO_QT_CORE_DLL)
    get_target_property(ZO_QT_CORE_DLL Qt5::Core LOCATION)
endif()
get_filename_component(ZO_QT_BIN_DIR ${ZO_QT_CORE_DLL} DIRECTORY)
get_filename_component(ZO_QT_PREFIX ${ZO_QT_BIN_DIR} DIRECTORY)
file(WRITE ${ZO_WIN_TEST_BIN}/qt.conf "[Paths]\nPrefix=Z:${ZO_QT_PREFIX}\n")

set(ZO_WINE_TEST ${CMAKE_SOURCE_DIR}/tools/windows/wine-test.sh)
set(ZO_WINE_PREFIX_TEMPLATE ${CMAKE_BINARY_DIR}/wineprefix)

# zo_add_test(name [GUI] sources...): GUI for a test that makes a
# QGuiApplication, which then runs on the offscreen platform (given on the
# command line: Wine does not pass QT_QPA_PLATFORM on).
function(zo_add_test name)
    set(sources ${ARGN})
    set(platformArgs)
    list(GET sources 0 first)
    if(first STREQUAL "GUI")
        list(REMOVE_AT sources 0)
        set(platformArgs -platform offscreen)
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE testsupport zoui Qt5::Test)
    if(CMAKE_HOST_WIN32)
        add_test(NAME ${name} COMMAND ${name} ${platformArgs})
    else()
        add_test(NAME ${name} COMMAND ${ZO_WINE_TEST} --qtest ${ZO_WINE_PREFIX_TEMPLATE} ${ZO_QT_BIN_DIR}
                                      $<TARGET_FILE:${name}> ${platformArgs})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS windows)
endfunction()

zo_add_test(tst_clipboardpackage GUI engine/tst_clipboardpackage.cpp)
zo_add_test(tst_serialprotocol comhandler/tst_serialprotocol.cpp)
zo_add_test(tst_configmgr frame/tst_configmgr.cpp)
zo_add_test(tst_drivesafety engine/tst_drivesafety.cpp)
zo_add_test(tst_winusbhandler winusbhandler/tst_winusbhandler.cpp)
zo_add_test(tst_boundary GUI hardening/tst_boundary.cpp)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/platformwin/CMakeLists.txt)
    add_subdirectory(platformwin)
endif()

# The installer: built from this build's program, installed silently under
# Wine, the installed program started and ended, then uninstalled.
find_program(ZO_MAKENSIS makensis)
if(NOT CMAKE_HOST_WIN32 AND ZO_MAKENSIS)
    set(ZO_CLOSER)
    if(TARGET zo-close)
        set(ZO_CLOSER $<TARGET_FILE:zo-close>)
    endif()
    add_test(NAME tst_wininstall COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wininstall/tst_wininstall.sh ${CMAKE_SOURCE_DIR}
                                         ${CMAKE_BINARY_DIR} $<TARGET_FILE:zaduzevov-ozirudo> ${PROJECT_VERSION}
                                         ${ZO_QT_PREFIX} ${ZO_CLOSER})
    set_tests_properties(tst_wininstall PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS windows)
endif()
