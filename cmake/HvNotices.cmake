# Works out which outside libraries a set of linked binaries contain, from their linker maps, and
# writes the third-party notices for them.
#
#   cmake -DMODE=generate|check -DMAP_LIST=file -DLIBRARIES=libraries.txt -DNOTICES=notices.cmake
#         [-DOUTPUT=notices.txt -DRECORD=linked.txt] [-DSTAGED_INCLUDE=folder] -P HvNotices.cmake
#
# MAP_LIST holds one "map-path|binary-name" a line. A library in a map that libraries.txt does
# not know is reported; in check mode that is an error, so no binary ships without its notice.

cmake_minimum_required(VERSION 3.25)

foreach(required MODE MAP_LIST LIBRARIES NOTICES)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "HvNotices: ${required} is not set")
  endif()
endforeach()
include("${NOTICES}")

# libraries.txt: file and namespace lines.
file(STRINGS "${LIBRARIES}" table REGEX "^(file|namespace) ")
set(known_files)
set(known_namespaces)
foreach(row IN LISTS table)
  string(REGEX MATCH "^(file|namespace) +([^ ]+) +([^ ]+) *$" matched "${row}")
  if(NOT matched)
    message(FATAL_ERROR "HvNotices: ${LIBRARIES}: cannot read \"${row}\"")
  endif()
  if(NOT CMAKE_MATCH_3 IN_LIST HV_NOTICE_KEYS)
    message(FATAL_ERROR "HvNotices: ${LIBRARIES}: \"${CMAKE_MATCH_3}\" is not a notice of ${NOTICES}")
  endif()
  if(CMAKE_MATCH_1 STREQUAL "file")
    list(APPEND known_files "${CMAKE_MATCH_2}")
    set(key_of_${CMAKE_MATCH_2} "${CMAKE_MATCH_3}")
  else()
    list(APPEND known_namespaces "${CMAKE_MATCH_2}")
    set(namespace_key_${CMAKE_MATCH_2} "${CMAKE_MATCH_3}")
  endif()
endforeach()

file(STRINGS "${MAP_LIST}" map_rows)
set(used_keys)
set(unknown)
set(record)
foreach(row IN LISTS map_rows)
  string(REGEX MATCH "^([^|]+)\\|(.+)$" matched "${row}")
  if(NOT matched)
    continue()
  endif()
  set(map "${CMAKE_MATCH_1}")
  set(binary "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${map}")
    message(FATAL_ERROR "HvNotices: no linker map ${map} (is ${binary} built?)")
  endif()

  # Archives that gave at least one member, and object files loaded directly. Paths relative to
  # the build tree are this project's own.
  file(STRINGS "${map}" members REGEX "^[^ \t][^(]*\\.a\\([^)]*\\)")
  file(STRINGS "${map}" loads REGEX "^LOAD /.*\\.(o|obj)$")
  set(inputs)
  foreach(line IN LISTS members)
    string(REGEX REPLACE "\\(.*" "" path "${line}")
    if(IS_ABSOLUTE "${path}")
      list(APPEND inputs "${path}")
    endif()
  endforeach()
  foreach(line IN LISTS loads)
    string(REGEX REPLACE "^LOAD " "" path "${line}")
    list(APPEND inputs "${path}")
  endforeach()
  if(DEFINED OWN_TREE)
    list(FILTER inputs EXCLUDE REGEX "^${OWN_TREE}/")
  endif()
  list(REMOVE_DUPLICATES inputs)
  foreach(path IN LISTS inputs)
    get_filename_component(name "${path}" NAME)
    if(name IN_LIST known_files)
      list(APPEND used_keys "${key_of_${name}}")
      list(APPEND record "${binary}: ${name} (${key_of_${name}})")
      list(APPEND files_of_${key_of_${name}} "${name}")
      list(APPEND binaries_of_${key_of_${name}} "${binary}")
    else()
      list(APPEND unknown "${binary}: ${path}")
    endif()
  endforeach()

  # Header-only libraries: their namespace, mangled, in a linked section's name.
  foreach(namespace IN LISTS known_namespaces)
    string(LENGTH "${namespace}" length)
    file(STRINGS "${map}" hit REGEX "N${length}${namespace}[0-9A-Z]" LIMIT_COUNT 1)
    if(hit)
      set(key "${namespace_key_${namespace}}")
      list(APPEND used_keys "${key}")
      list(APPEND record "${binary}: namespace ${namespace} (${key})")
      list(APPEND files_of_${key} "namespace ${namespace}")
      list(APPEND binaries_of_${key} "${binary}")
    endif()
  endforeach()
endforeach()

# Header-only libraries reach the Windows builds only through the staged include folder
# (HvDependencies.cmake); each folder there must be a known namespace, so a new one cannot slip past
# the map scan above, which only looks for the namespaces it knows.
if(DEFINED STAGED_INCLUDE)
  file(GLOB staged RELATIVE "${STAGED_INCLUDE}" "${STAGED_INCLUDE}/*")
  foreach(name IN LISTS staged)
    if(NOT name IN_LIST known_namespaces)
      list(APPEND unknown "header-only library staged in ${STAGED_INCLUDE}/${name}")
    endif()
  endforeach()
endif()

if(unknown)
  list(JOIN unknown "\n  " lines)
  set(text "linked in without a third-party notice (add each to ${LIBRARIES}, with its notice):\n  ${lines}")
  if(MODE STREQUAL "check")
    message(FATAL_ERROR "${text}")
  endif()
  # The build goes on so the tests can run; the notices test fails on the same finding.
  message(WARNING "${text}")
endif()
if(MODE STREQUAL "check")
  list(REMOVE_DUPLICATES used_keys)
  list(JOIN used_keys ", " keys)
  message(STATUS "every linked library has a notice: ${keys}")
  return()
endif()

if(NOT DEFINED OUTPUT OR NOT DEFINED RECORD)
  message(FATAL_ERROR "HvNotices: generate needs OUTPUT and RECORD")
endif()
list(JOIN record "\n" record_text)
file(WRITE "${RECORD}" "${record_text}\n")

set(summary "")
set(texts "")
set(included_texts)
foreach(key IN LISTS HV_NOTICE_KEYS)
  if(NOT key IN_LIST used_keys)
    continue()
  endif()
  list(REMOVE_DUPLICATES files_of_${key})
  list(REMOVE_DUPLICATES binaries_of_${key})
  list(JOIN files_of_${key} ", " files)
  list(JOIN binaries_of_${key} ", " binaries)
  string(APPEND summary "- ${HV_NOTICE_${key}_TITLE}\n  Licence: ${HV_NOTICE_${key}_LICENCE}\n"
                        "  In: ${binaries}\n  From: ${files}\n\n")
  foreach(source IN LISTS HV_NOTICE_${key}_TEXTS)
    if(source IN_LIST included_texts)
      continue()
    endif()
    list(APPEND included_texts "${source}")
    file(READ "${source}" body)
    string(APPEND texts "\n==============================================================================\n"
                        "${source}\n"
                        "==============================================================================\n\n${body}")
  endforeach()
endforeach()
if(unknown)
  list(JOIN unknown "\n  " lines)
  string(APPEND summary "NOT COVERED (the release must not ship like this):\n  ${lines}\n\n")
endif()

string(CONCAT content
  "Third-party notices\n"
  "===================\n\n"
  "The programs in this archive are linked statically: besides this project's own code\n"
  "(see LICENSE.txt) they contain code from the libraries below. Each entry names its licence\n"
  "and the files it came from; the full copyright and licence texts follow, as the Debian\n"
  "packages the programs were built from ship them.\n\n"
  "${summary}${texts}")
# Windows users open this in Notepad: CRLF line ends.
string(REPLACE "\r\n" "\n" content "${content}")
string(REPLACE "\n" "\r\n" content "${content}")
file(WRITE "${OUTPUT}" "${content}")
