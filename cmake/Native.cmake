# The native build: unit tests of the portable core, and the X11 tools the
# desktop tests drive Wine with.

add_executable(unit_tests
    tests/unit/settings_test.cpp
    tests/unit/tool_command_test.cpp
    tests/unit/batch_test.cpp
    tests/unit/layout_test.cpp
    tests/unit/formats_test.cpp
    tests/unit/cue_test.cpp
    tests/unit/scaling_test.cpp
    tests/unit/tags_test.cpp
    tests/unit/audio_test.cpp
    tests/unit/gain_test.cpp
    tests/unit/ledger_test.cpp
    tests/support/IniText.cpp
)
target_link_libraries(unit_tests PRIVATE quorvane_core GTest::gtest_main)
target_include_directories(unit_tests PRIVATE tests)
quorvane_warnings(unit_tests)

add_dependencies(unit_tests format_fixtures)
target_compile_definitions(unit_tests PRIVATE QUORVANE_FORMAT_FIXTURES="${QUORVANE_FORMAT_FIXTURES}")
add_test(NAME unit COMMAND unit_tests)

# Drives Wine from outside like a user's file manager: XDND drops, closing,
# window lists. Used by the tests under Wine and by the desktop tests.
find_package(X11)
if(X11_FOUND)
    add_executable(xdesk tests/support/xdesk.cpp)
    target_link_libraries(xdesk PRIVATE X11::X11)
    set_target_properties(xdesk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    quorvane_warnings(xdesk)
endif()

# The real exe under Wine on a display, acted on as a user would. Needs the
# win64 build (Quorvane.exe and the stand-in tool), xdesk, and for the real
# tools' suite build/tools (scripts/build-musepack.sh).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND AND TARGET xdesk)
    set(QUORVANE_WIN64_DIR ${CMAKE_SOURCE_DIR}/build/win64 CACHE PATH "the win64 build the desktop tests run")
    set(QUORVANE_TOOLS_DIR ${CMAKE_SOURCE_DIR}/build/tools CACHE PATH "the MusePack tools the desktop tests run")
    foreach(suite drop_window real_tools file_safety edges progress about menu batch folders faults lossless sources sheets library gain dpi)
        add_test(NAME e2e_${suite}
                 COMMAND ${Python3_EXECUTABLE} -m unittest -v test_${suite}
                 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
        set_tests_properties(e2e_${suite} PROPERTIES
            RESOURCE_LOCK desktop
            TIMEOUT 900
            ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;QV_WIN64=${QUORVANE_WIN64_DIR};QV_TOOLS=${QUORVANE_TOOLS_DIR};XDESK=${CMAKE_BINARY_DIR}/xdesk;QV_E2E_TMP=${CMAKE_BINARY_DIR}/e2e;WINEPREFIX=${CMAKE_SOURCE_DIR}/build/wineprefix;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/xdg-data")
    endforeach()
endif()

# How fast the prepare step converts (bench/prepare_speed.cpp); measured by
# hand, never in the tests.
add_executable(bench_prepare bench/prepare_speed.cpp)
target_link_libraries(bench_prepare PRIVATE quorvane_core)
target_include_directories(bench_prepare PRIVATE tests)
set_target_properties(bench_prepare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
quorvane_warnings(bench_prepare)
