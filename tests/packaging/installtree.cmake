# Installs the build into a fresh prefix and checks what lands there: the
# application and its desktop files, links to the system's tools, nothing else.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/usr")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(expected
    "${BINDIR}/plenmoor"
    "${DATADIR}/applications/${APP_ID}.desktop"
    "${DATADIR}/doc/plenmoor/copyright"
    "${DATADIR}/icons/hicolor/scalable/apps/${APP_ID}.svg"
    "${DATADIR}/metainfo/${APP_ID}.metainfo.xml"
    "${TOOLS_SUBDIR}/creator"
    "${TOOLS_SUBDIR}/sniffer")
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
    string(REPLACE ";" "\n  " installed_text "${installed}")
    string(REPLACE ";" "\n  " expected_text "${expected}")
    message(FATAL_ERROR "Installed files differ.\nInstalled:\n  ${installed_text}\nExpected:\n  ${expected_text}")
endif()

foreach(pair "sniffer=${FFPROBE}" "creator=${FFMPEG}")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 target)
    set(link "${prefix}/${TOOLS_SUBDIR}/${name}")
    if(NOT IS_SYMLINK "${link}")
        message(FATAL_ERROR "${link} is a copy, not a link to ${target}")
    endif()
    file(READ_SYMLINK "${link}" points_to)
    if(NOT points_to STREQUAL target)
        message(FATAL_ERROR "${link} points to ${points_to}, not ${target}")
    endif()
endforeach()

# The copyright file in Debian's machine-readable format, with the licence the metainfo names,
# and the metainfo's latest release is the version being installed.
file(READ "${prefix}/${DATADIR}/doc/plenmoor/copyright" copyright)
file(READ "${prefix}/${DATADIR}/metainfo/${APP_ID}.metainfo.xml" metainfo)
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    message(FATAL_ERROR "The copyright file is not in the machine-readable format:\n${copyright}")
endif()
if(NOT metainfo MATCHES "<project_license>([^<]+)</project_license>")
    message(FATAL_ERROR "The metainfo names no project licence")
endif()
set(license "${CMAKE_MATCH_1}")
if(NOT copyright MATCHES "\nFiles: \\*\nCopyright: [^\n]+\nLicense: ${license}\n")
    message(FATAL_ERROR "The copyright file does not give ${license}, the metainfo's licence, to every file")
endif()
if(NOT copyright MATCHES "\nLicense: ${license}\n [^\n]")
    message(FATAL_ERROR "The copyright file has no text for ${license}")
endif()
if(NOT metainfo MATCHES "<releases>[ \n]*<release version=\"([^\"]+)\" date=\"[0-9]+-[0-9]+-[0-9]+\"")
    message(FATAL_ERROR "The metainfo has no dated release")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "The metainfo's latest release is ${CMAKE_MATCH_1}, the project is ${VERSION}")
endif()

# The lookup from bin/ must reach the links, and each link the right tool.
configure_file("${LOCATETOOLS}" "${prefix}/${BINDIR}/locatetools" COPYONLY)
execute_process(COMMAND "${prefix}/${BINDIR}/locatetools"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE "${prefix}/${BINDIR}/locatetools")
if(NOT status EQUAL 0
   OR NOT output MATCHES "sniffer: [^\n]*/${TOOLS_SUBDIR}/sniffer: ffprobe version"
   OR NOT output MATCHES "creator: [^\n]*/${TOOLS_SUBDIR}/creator: ffmpeg version")
    message(FATAL_ERROR "The installed tools do not resolve (${status}):\n${output}")
endif()

# The metainfo's launchable and icon checked against the installed desktop file and icon.
execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate-tree failed (${status}):\n${output}")
endif()
message(STATUS "Installed tree is complete:\n${output}")
