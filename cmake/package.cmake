# The Debian package, made by CPack's DEB generator from exactly what cmake/install.cmake installs, under
# /usr. scripts/package.sh builds it with Debian's hardening flags. The package's description is the
# software-centre description's, and its dependencies are computed from the program's shared libraries
# (dpkg-shlibdeps); the system's triggers register the menu entry, the icon and the file types, so the
# package has no maintainer scripts.

# The project has no mail address. An address in the reserved top-level domain .invalid can never receive
# mail, so the field names the project without pretending to be a mailbox; a distributor sets its own.
set(ZOMU_MAINTAINER "ZOMU developers <developers@zomu.invalid>" CACHE STRING "The package's Maintainer field")

# CPack writes the description's text one space in, which is how a control field continues: the text is
# wrapped so that the field's lines stay within 79 columns.
set(ZOMU_DESCRIPTION_WIDTH 78)

function(zomu_xml_unescape text out_var)
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&quot;" "\"" text "${text}")
  string(REPLACE "&apos;" "'" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Wraps `text` into lines of at most ZOMU_DESCRIPTION_WIDTH bytes: the first starts with `first_prefix`,
# the others with `prefix`.
function(zomu_wrap text first_prefix prefix out_var)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  string(REPLACE ";" "${ZOMU_SEMICOLON_MARK}" text "${text}")
  string(REPLACE " " ";" words "${text}")
  set(lines "")
  set(line "")
  set(start "${first_prefix}")
  foreach(word IN LISTS words)
    string(REPLACE "${ZOMU_SEMICOLON_MARK}" ";" candidate "${start}${line} ${word}")
    string(LENGTH "${candidate}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER ZOMU_DESCRIPTION_WIDTH)
      string(APPEND lines "${start}${line}\n")
      set(start "${prefix}")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND lines "${start}${line}\n")
  string(REPLACE "${ZOMU_SEMICOLON_MARK}" ";" lines "${lines}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# Reads the summary and the description of the software-centre description. Sets ZOMU_PACKAGE_SUMMARY and
# ZOMU_PACKAGE_DESCRIPTION: the description's paragraphs and list items as plain text for CPack, which
# indents every line by one space and turns empty lines into " .". Paragraphs are apart by an empty line;
# list items are " * " lines, indented so that Debian shows them as they are.
function(zomu_read_appstream_text metainfo)
  file(READ ${metainfo} xml)
  if(NOT xml MATCHES "<summary>([^<]+)</summary>")
    message(FATAL_ERROR "${metainfo}: no <summary>")
  endif()
  zomu_xml_unescape("${CMAKE_MATCH_1}" summary)
  string(FIND "${xml}" "<description>" start)
  string(FIND "${xml}" "</description>" end)
  if(start LESS 0 OR end LESS start)
    message(FATAL_ERROR "${metainfo}: no <description>")
  endif()
  math(EXPR start "${start} + 13")
  math(EXPR length "${end} - ${start}")
  string(SUBSTRING "${xml}" ${start} ${length} body)
  # Only paragraphs and lists of plain text can be shown in a control field.
  string(REGEX REPLACE "<p>[^<]*</p>|<li>[^<]*</li>|</?ul>|[ \t\r\n]" "" rest "${body}")
  if(NOT rest STREQUAL "")
    message(FATAL_ERROR "${metainfo}: the description holds markup other than <p>, <ul> and <li>: ${rest}")
  endif()
  string(REPLACE ";" "${ZOMU_SEMICOLON_MARK}" body "${body}")
  string(REGEX MATCHALL "<p>[^<]*</p>|<li>[^<]*</li>" blocks "${body}")
  set(text "")
  set(previous "")
  foreach(block IN LISTS blocks)
    string(REPLACE "${ZOMU_SEMICOLON_MARK}" ";" block "${block}")
    string(REGEX MATCH "^<(p|li)>(.*)</" ignored "${block}")
    set(kind ${CMAKE_MATCH_1})
    set(words "${CMAKE_MATCH_2}")
    zomu_xml_unescape("${words}" words)
    if(text STREQUAL "" AND NOT kind STREQUAL "p")
      # CPack takes a text whose every line is indented as already formatted, and would keep it as it is.
      message(FATAL_ERROR "${metainfo}: the description must start with a paragraph")
    endif()
    if(NOT text STREQUAL "" AND NOT (kind STREQUAL "li" AND previous STREQUAL "li"))
      string(APPEND text "\n")
    endif()
    if(kind STREQUAL "p")
      zomu_wrap("${words}" "" "" lines)
    else()
      zomu_wrap("${words}" " * " "   " lines)
    endif()
    string(APPEND text "${lines}")
    set(previous ${kind})
  endforeach()
  string(STRIP "${summary}" summary)
  set(ZOMU_PACKAGE_SUMMARY "${summary}" PARENT_SCOPE)
  set(ZOMU_PACKAGE_DESCRIPTION "${text}" PARENT_SCOPE)
endfunction()

zomu_read_appstream_text(${ZOMU_DATA_DIR}/${ZOMU_APP_ID}.metainfo.xml.in)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZOMU_PACKAGE_SUMMARY}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${ZOMU_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOMU_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL opens the OpenGL library itself when the window is made (GLX on X11, EGL on Wayland), so
# dpkg-shlibdeps, which reads only the program's own links, cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libegl1")
# "Open folder" hands the folder to xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
