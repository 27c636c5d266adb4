# The native build: unit tests of the portable core, and the X11 tools the
# desktop tests drive Wine with.

add_executable(unit_tests
    tests/unit/settings_test.cpp
    tests/unit/tool_command_test.cpp
    tests/unit/batch_test.cpp
)
target_link_libraries(unit_tests PRIVATE quorvane_core GTest::gtest_main)
quorvane_warnings(unit_tests)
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
