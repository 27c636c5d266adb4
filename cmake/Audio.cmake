# The audio pieces of the core. The conversion needs libsoxr: natively
# Debian's, through pkg-config; for Windows a build of it that defines the
# target quorvane::soxr, here or anywhere else in the project. Until it does,
# the Windows core goes without the conversion.
target_sources(quorvane_core PRIVATE
    src/audio/EncoderFormat.cpp
    src/audio/ChannelLayout.cpp
)
if(NOT WIN32 AND NOT TARGET quorvane::soxr)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
    add_library(quorvane::soxr ALIAS PkgConfig::SOXR)
endif()
# Looked up when the build is generated, so that the target may be defined later.
set(QUORVANE_SOXR_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/audio/Resampler.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/audio/Prepare.cpp
)
target_sources(quorvane_core PRIVATE "$<$<TARGET_EXISTS:quorvane::soxr>:${QUORVANE_SOXR_SOURCES}>")
target_link_libraries(quorvane_core PUBLIC "$<TARGET_NAME_IF_EXISTS:quorvane::soxr>")
