# After a link: FILE must import none of DLLS (comma-separated) normally,
# and must carry each name for its delay-import descriptor. (GNU ld leaves
# the PE delay-import directory entry empty, so objdump does not list delay
# imports; the descriptors work without it.) Run by quorvane_delay_load_check().
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed")
endif()
string(TOLOWER "${dump}" dump)
string(REPLACE "," ";" dlls "${DLLS}")
foreach(dll IN LISTS dlls)
    string(TOLOWER "${dll}" lower)
    string(FIND "${dump}" "dll name: ${lower}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${FILE} still imports ${dll} at start (normal import table)")
    endif()
    string(REPLACE "." "\\." pattern "${dll}")
    file(STRINGS ${FILE} named REGEX "^${pattern}$")
    if(NOT named)
        message(FATAL_ERROR "${FILE} has no delay import of ${dll}")
    endif()
endforeach()
