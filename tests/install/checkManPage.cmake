# cmake -DGROFF=<groff> -DPAGE=<page> -DPROGRAM=<program> -DVERSION=<X.Y.Z> -P checkManPage.cmake
# The manual page renders without a single groff warning, names the version of
# the project in its title line, and documents every option that the
# program's --help lists.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff -man -ww ${PAGE} (status ${status}):\n${warnings}")
endif()

file(READ ${PAGE} page)
get_filename_component(title ${PAGE} NAME_WE)
string(TOUPPER "${title}" title)
if(NOT page MATCHES "\n\\.TH ${title} 1 [0-9-]+ \"mthb ([0-9.]+)\"")
    message(FATAL_ERROR "${PAGE}: no title line .TH ${title} 1 <date> \"mthb X.Y.Z\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${PAGE} documents mthb ${CMAKE_MATCH_1}; the project is ${VERSION}")
endif()

execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE status OUTPUT_VARIABLE help)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()
string(REPLACE "\\-" "-" page "${page}")
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
if(options STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help lists no option")
endif()
foreach(option IN LISTS options)
    string(FIND "${page}" "${option}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${PAGE} does not document ${option}, which ${PROGRAM} --help lists")
    endif()
endforeach()
list(JOIN options " " options)
message(STATUS "${PAGE}: no groff warning; mthb ${VERSION}; documents ${options}")
