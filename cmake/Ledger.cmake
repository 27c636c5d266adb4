# The ledger of conversions (src/batch/Ledger) over SQLite: the static
# SQLite's target where the build brings one (quorvane::sqlite, for Windows),
# else Debian's through pkg-config. Included after the platform's own file, so
# that a target made there is seen; without one (Windows today), the core
# goes without the ledger.
if(NOT TARGET quorvane::sqlite AND NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
    add_library(quorvane::sqlite ALIAS PkgConfig::SQLITE3)
endif()

if(TARGET quorvane::sqlite)
    target_sources(quorvane_core PRIVATE src/batch/Ledger.cpp)
    target_link_libraries(quorvane_core PUBLIC quorvane::sqlite)
endif()
