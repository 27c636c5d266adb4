# The Windows build: the exe, and the tests that run under Wine.
enable_language(RC)

# Our thin layer over Win32 and the parts of the program that talk to Windows.
add_library(quorvane_win STATIC
    src/ui/Component.cpp
    src/ui/Controls.cpp
    src/ui/Dialogs.cpp
    src/ui/Dpi.cpp
    src/ui/ExtCtrls.cpp
    src/ui/Forms.cpp
    src/ui/Graphics.cpp
    src/ui/LayoutReader.cpp
    src/ui/Menus.cpp
    src/ui/StdCtrls.cpp
    src/ui/InputBox.cpp
    src/ui/Shell.cpp
    src/ui/WideString.cpp
    src/components/FileDrop.cpp
    src/components/RUrllabel.cpp
    src/batch/WinBatchSystem.cpp
    src/batch/WinFileTree.cpp
    src/batch/WinFiles.cpp
    src/options/WinProfile.cpp
)
target_link_libraries(quorvane_win PUBLIC quorvane_core comdlg32 shell32 shlwapi comctl32 ole32 gdi32 user32)
target_compile_definitions(quorvane_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)
quorvane_warnings(quorvane_win)

# Sections aligned in the file as in memory: Wine maps such an exe's pages
# instead of reading every section in at start (a start ~15 ms sooner).
set(QUORVANE_LINK_FLAGS -static -Wl,--nxcompat,--dynamicbase,--gc-sections,--file-alignment=0x1000)

# The program's windows, for the exe and for the test that builds every form.
add_library(quorvane_app STATIC
    src/app/DropWindow.cpp
    src/app/SingleInstance.cpp
    src/about/AboutBox.cpp
)
target_link_libraries(quorvane_app PUBLIC quorvane_win)
quorvane_warnings(quorvane_app)

add_executable(Quorvane WIN32
    src/app/main.cpp
    src/resources/Quorvane.rc
)
if(QUORVANE_TRACE)
    target_sources(Quorvane PRIVATE src/app/TraceStart.cpp)
endif()
# quorvane_win named here too, so that the delay-import libraries come after it on the link line.
target_link_libraries(Quorvane PRIVATE quorvane_app quorvane_win)
# windres names no dependencies: the files the .rc takes in are given here.
set_source_files_properties(src/resources/Quorvane.rc PROPERTIES OBJECT_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/resources/DropWindow.layout;${CMAKE_SOURCE_DIR}/src/resources/AboutBox.layout;${CMAKE_SOURCE_DIR}/src/resources/InputBox.layout;${CMAKE_SOURCE_DIR}/src/resources/Quorvane.manifest;${CMAKE_SOURCE_DIR}/src/resources/Quorvane.ico;${CMAKE_SOURCE_DIR}/src/resources/Version.h")
# What only a drop, a dialog, the recycle bin or the taskbar needs loads on first use.
include(cmake/DelayLoad.cmake)
quorvane_delay_load(Quorvane cmake/delay/shell32.def cmake/delay/comdlg32.def cmake/delay/comctl32.def
                    cmake/delay/ole32.def cmake/delay/shlwapi.def)
target_link_options(Quorvane PRIVATE ${QUORVANE_LINK_FLAGS} $<$<CONFIG:MinSizeRel,Release>:-s>)
set_target_properties(Quorvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
quorvane_warnings(Quorvane)

# ---- tests under Wine

# The stand-in for the encoder and decoder.
add_executable(standin tests/standin/standin.cpp)
target_link_libraries(standin PRIVATE quorvane_core)
target_include_directories(standin PRIVATE tests)
target_link_options(standin PRIVATE -static)
set_target_properties(standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
quorvane_warnings(standin)

# Reads the texts of another program's message boxes and dialogs.
add_executable(wintext tests/support/wintext.cpp)
target_link_options(wintext PRIVATE -static -municode)
set_target_properties(wintext PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
quorvane_warnings(wintext)

# Plays another program to the drop window: a later start's paths, and pings.
add_executable(sendpaths tests/support/sendpaths.cpp)
target_link_options(sendpaths PRIVATE -static -municode)
set_target_properties(sendpaths PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
quorvane_warnings(sendpaths)

if(TARGET gtest_main)
    add_executable(win_tests
        tests/win/Support.cpp
        tests/win/batch_system_test.cpp
        tests/win/profile_test.cpp
        tests/win/ui_test.cpp
        tests/win/file_drop_test.cpp
        tests/win/link_label_test.cpp
        tests/win/forms_test.cpp
        tests/win/libraries_test.cpp
        tests/win/tests.rc
    )
    target_link_libraries(win_tests PRIVATE quorvane_app gtest_main)
    set_source_files_properties(tests/win/tests.rc PROPERTIES OBJECT_DEPENDS
        "${CMAKE_SOURCE_DIR}/src/resources/DropWindow.layout;${CMAKE_SOURCE_DIR}/src/resources/AboutBox.layout;${CMAKE_SOURCE_DIR}/src/resources/InputBox.layout;${CMAKE_SOURCE_DIR}/src/resources/Quorvane.ico")
    target_link_options(win_tests PRIVATE -static)
    set_target_properties(win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    quorvane_warnings(win_tests)
    add_dependencies(win_tests standin format_fixtures)
    # The libraries' test decodes an MPC of these, which Wine sees as Z:.
    target_compile_definitions(win_tests PRIVATE QUORVANE_FORMAT_FIXTURES="${QUORVANE_FORMAT_FIXTURES}")

    # Only the 64-bit build can run here; the 32-bit one is built and linked.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(QUORVANE_NATIVE_DIR ${CMAKE_SOURCE_DIR}/build/native CACHE PATH "the native build, for xdesk")
        add_test(NAME win COMMAND ${CMAKE_SOURCE_DIR}/tests/win-tests.sh $<TARGET_FILE:win_tests>)
        set_tests_properties(win PROPERTIES
            RESOURCE_LOCK desktop
            TIMEOUT 300
            ENVIRONMENT "WINEPREFIX=${CMAKE_SOURCE_DIR}/build/wineprefix;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/xdg-data;QV_UNIX_TMP=${CMAKE_BINARY_DIR}/tmp;QV_DROP_DIR=${CMAKE_BINARY_DIR}/drop-server;XDESK=${QUORVANE_NATIVE_DIR}/xdesk")
    endif()
endif()

add_subdirectory(bench) # the benchmark's baseline programs
