# The header-only libraries from Debian's packages, each behind its own target, so that linking
# one grants its headers and no other's.
#
# Natively they come from their own CMake packages (find_package). The mingw trees cannot use
# those: their include folder is /usr/include, which would put glibc's headers in front of
# mingw's. There each library is an imported target of the same name whose include folder holds a
# copy of that library's headers only, in ${HV_STAGED_INCLUDE}/<namespace>/<namespace>/ (the
# release's notices test checks that every namespace there has a notice).
#
#   fmt::fmt-header-only           <fmt/...>, with FMT_HEADER_ONLY
#   nlohmann_json::nlohmann_json   <nlohmann/...>
#   CLI11::CLI11                   <CLI/...>
#
# The project's own names for them, which its targets link: hv_fmt, hv_json, hv_cli.

set(HV_STAGED_INCLUDE "${CMAKE_BINARY_DIR}/header-only")

# hv_header_only(target folder [DEFINITIONS def...]): an imported target for the library whose
# headers are /usr/include/<folder>, from a copy of that folder in the build tree.
function(hv_header_only target folder)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS" ${ARGN})
  if(NOT IS_DIRECTORY "/usr/include/${folder}")
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup.sh")
  endif()
  set(root "${HV_STAGED_INCLUDE}/${folder}")
  # Keeps the timestamps, and skips files already copied with the same one.
  file(COPY "/usr/include/${folder}" DESTINATION "${root}")
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${root}"
                                             INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}")
endfunction()

if(HV_NATIVE)
  find_package(fmt CONFIG REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
  find_package(CLI11 CONFIG REQUIRED)
else()
  file(MAKE_DIRECTORY "${HV_STAGED_INCLUDE}")
  hv_header_only(fmt::fmt-header-only fmt DEFINITIONS FMT_HEADER_ONLY=1)
  hv_header_only(nlohmann_json::nlohmann_json nlohmann)
  hv_header_only(CLI11::CLI11 CLI)
endif()

add_library(hv_fmt INTERFACE)
target_link_libraries(hv_fmt INTERFACE fmt::fmt-header-only)
add_library(hv_json INTERFACE)
target_link_libraries(hv_json INTERFACE nlohmann_json::nlohmann_json)
add_library(hv_cli INTERFACE)
target_link_libraries(hv_cli INTERFACE CLI11::CLI11)
