# The tag module (src/formats/Tags, TagStream) over TagLib 1.13: the static
# TagLib's target where the build brings one (quorvane::taglib, for Windows),
# else the system's through pkg-config. Included after the platform's own
# file, so that a target made there is seen; without either, no quorvane_tags.
if(NOT TARGET quorvane::taglib AND NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET GLOBAL taglib>=1.13)
    add_library(quorvane::taglib ALIAS PkgConfig::TAGLIB)
endif()

if(TARGET quorvane::taglib)
    add_library(quorvane_tags STATIC
        src/formats/TagStream.cpp
        src/formats/Tags.cpp
    )
    # PUBLIC: TagStream.h holds TagLib's stream, and TAGLIB_STATIC must reach whoever includes it.
    target_link_libraries(quorvane_tags PUBLIC quorvane_core quorvane::taglib)
    quorvane_warnings(quorvane_tags)
endif()
