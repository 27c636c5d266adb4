# Delay-loaded DLL imports for the MinGW-w64 builds: the program calls the
# DLL's functions as usual, but the DLL is loaded on the first call (by
# __delayLoadHelper2 from libmingwex, which gcc links by default) instead of
# at start.
#
#   quorvane_delay_load(<target> <def file>...)
#
# Each .def file names one DLL (LIBRARY "name.dll") and, under EXPORTS, the
# functions taken from it, with their 32-bit stdcall decoration, as in
# cmake/delay/shell32.def. dlltool makes a delay-import library of it
# (--output-delaylib; for i686 with -k, which keeps the decorated symbol for
# the linker but looks the function up by its plain name), and the target
# links that library. A function missing from the .def, or a normal import
# library of the same DLL ahead of it on the link line, would bring back the
# normal import; for an executable target a check after the link fails the
# build when the DLL is still in the normal import table or absent from the
# delay-import table. For a static library the check goes on each executable
# that links it: quorvane_delay_load_check(<exe target> <dll>...).

set(QUORVANE_DELAY_LOAD_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quorvane_delay_load target)
    set(dlls "")
    foreach(def IN LISTS ARGN)
        get_filename_component(def "${def}" ABSOLUTE)
        get_filename_component(stem "${def}" NAME_WE)
        file(READ "${def}" text)
        if(NOT text MATCHES "LIBRARY[ \t]+\"?([^ \t\r\n\"]+)")
            message(FATAL_ERROR "${def}: no LIBRARY line naming the DLL")
        endif()
        set(dll "${CMAKE_MATCH_1}")
        list(APPEND dlls "${dll}")
        set(lib quorvane_delay_${stem})
        if(NOT TARGET ${lib})
            set(dir ${CMAKE_BINARY_DIR}/delay)
            file(MAKE_DIRECTORY ${dir})
            set(out ${dir}/lib${stem}_delay.a)
            if(CMAKE_SIZEOF_VOID_P EQUAL 4)
                set(input "${def}")
                set(kill -k)
            else()
                # No decoration on 64-bit Windows: one calling convention.
                string(REGEX REPLACE "@[0-9]+" "" text "${text}")
                set(input ${dir}/${stem}.def)
                file(WRITE ${input}.tmp "${text}")
                file(COPY_FILE ${input}.tmp ${input} ONLY_IF_DIFFERENT)
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
                set(kill "")
            endif()
            add_custom_command(OUTPUT ${out}
                COMMAND ${CMAKE_DLLTOOL} ${kill} --input-def ${input} --dllname ${dll}
                        --output-delaylib ${out} --temp-prefix ${stem}_delay
                DEPENDS ${input} "${def}"
                WORKING_DIRECTORY ${dir}
                COMMENT "Delay-import library for ${dll}"
                VERBATIM)
            add_custom_target(${lib}_build DEPENDS ${out})
            add_library(${lib} STATIC IMPORTED GLOBAL)
            set_target_properties(${lib} PROPERTIES IMPORTED_LOCATION ${out})
            add_dependencies(${lib} ${lib}_build)
        endif()
        target_link_libraries(${target} PRIVATE ${lib})
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        quorvane_delay_load_check(${target} ${dlls})
    endif()
endfunction()

function(quorvane_delay_load_check target)
    string(REPLACE ";" "," dlls "${ARGN}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=$<TARGET_FILE:${target}> -DDLLS=${dlls}
                -P ${QUORVANE_DELAY_LOAD_DIR}/DelayLoadCheck.cmake
        VERBATIM)
endfunction()
