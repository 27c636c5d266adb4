# The libraries of the field the program links: quorvane::taglib,
# quorvane::soxr, quorvane::sqlite and quorvane::mpcdec. On Windows the
# static ones scripts/build-libs.sh builds from Debian's sources; natively
# Debian's own packages, the same versions.

if(WIN32)
    set(QUORVANE_LIBS_DIR ${CMAKE_SOURCE_DIR}/build/libs/${CMAKE_SYSTEM_PROCESSOR} CACHE PATH
        "the static libraries scripts/build-libs.sh builds for this arch")
    set(missing "")
    foreach(file include/taglib/tag.h lib/libtag.a include/soxr.h lib/libsoxr.a
                 include/sqlite3.h lib/libsqlite3.a include/mpc/mpcdec.h lib/libmpcdec.a)
        if(NOT EXISTS ${QUORVANE_LIBS_DIR}/${file})
            string(APPEND missing " ${file}")
        endif()
    endforeach()
    if(missing)
        message(FATAL_ERROR "${QUORVANE_LIBS_DIR} lacks${missing}: "
                "run scripts/build-libs.sh ${CMAKE_SYSTEM_PROCESSOR} first (scripts/build.sh does)")
    endif()

    function(quorvane_static_library name file)
        add_library(quorvane::${name} STATIC IMPORTED GLOBAL)
        set_target_properties(quorvane::${name} PROPERTIES
            IMPORTED_LOCATION ${QUORVANE_LIBS_DIR}/lib/${file}
            INTERFACE_INCLUDE_DIRECTORIES "${QUORVANE_LIBS_DIR}/include;${ARGN}")
    endfunction()
    # <taglib/tag.h> and <tag.h> both, as with Debian's taglib.pc.
    quorvane_static_library(taglib libtag.a ${QUORVANE_LIBS_DIR}/include/taglib)
    set_property(TARGET quorvane::taglib PROPERTY INTERFACE_COMPILE_DEFINITIONS TAGLIB_STATIC)
    quorvane_static_library(soxr libsoxr.a)
    quorvane_static_library(sqlite libsqlite3.a)
    quorvane_static_library(mpcdec libmpcdec.a)
else()
    set(hint "is missing: scripts/setup.sh installs it")
    find_package(PkgConfig)
    if(NOT PkgConfig_FOUND)
        message(FATAL_ERROR "pkg-config ${hint}")
    endif()
    foreach(pair taglib:taglib:libtag1-dev soxr:soxr:libsoxr-dev sqlite:sqlite3:libsqlite3-dev)
        string(REPLACE ":" ";" pair ${pair})
        list(GET pair 0 name)
        list(GET pair 1 module)
        list(GET pair 2 package)
        pkg_check_modules(QUORVANE_PC_${name} QUIET IMPORTED_TARGET GLOBAL ${module})
        if(NOT QUORVANE_PC_${name}_FOUND)
            message(FATAL_ERROR "${package} (pkg-config module ${module}) ${hint}")
        endif()
        add_library(quorvane::${name} ALIAS PkgConfig::QUORVANE_PC_${name})
    endforeach()

    # libmpcdec-dev ships no .pc file.
    find_path(QUORVANE_MPCDEC_INCLUDE_DIR mpc/mpcdec.h)
    find_library(QUORVANE_MPCDEC_LIBRARY mpcdec)
    if(NOT QUORVANE_MPCDEC_INCLUDE_DIR OR NOT QUORVANE_MPCDEC_LIBRARY)
        message(FATAL_ERROR "libmpcdec-dev ${hint}")
    endif()
    add_library(quorvane::mpcdec UNKNOWN IMPORTED GLOBAL)
    set_target_properties(quorvane::mpcdec PROPERTIES
        IMPORTED_LOCATION ${QUORVANE_MPCDEC_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${QUORVANE_MPCDEC_INCLUDE_DIR}
        INTERFACE_LINK_LIBRARIES m)
endif()
