# Release builds of the programs users get: a version resource in each, a linker map that shows
# what was linked in, a stripped copy with its debug information in a file beside it, install
# rules by archive (component), the third-party notices for each archive and the CPack set-up.
#
# Shipping one more program is one line: hv_install_tool(Target "What it is") (or
# hv_release_binary for a deliverable with an archive of its own), in packaging/CMakeLists.txt or
# in the program's own CMakeLists.txt (Windows trees only, as everything here).

set(HV_RELEASE_DIR "${CMAKE_BINARY_DIR}/release")
set(HV_RELEASE_TEMPLATES "${CMAKE_CURRENT_LIST_DIR}/release")
# The linker writes its maps here but does not make the folder.
file(MAKE_DIRECTORY "${HV_RELEASE_DIR}/maps")
if(HV_WIN32)
  set(HV_RELEASE_ARCH win32)
else()
  set(HV_RELEASE_ARCH win64)
endif()

# Archive file name (without .zip) of a component.
function(hv_archive_name out component)
  if(component STREQUAL "bridge")
    set(name "KestroBridge-${PROJECT_VERSION}-${HV_RELEASE_ARCH}")
  elseif(component STREQUAL "plugin")
    set(name "HVIntegration-${PROJECT_VERSION}-${HV_RELEASE_ARCH}")
  else()
    set(name "HalvaneBridges-${component}-${PROJECT_VERSION}-${HV_RELEASE_ARCH}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# File name of a target's output, and its VERSIONINFO file type (1 program, 2 DLL).
function(hv_output_file out_name out_type target)
  hv_output_file_name(file_name ${target})
  set(${out_name} "${file_name}" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(${out_type} 1 PARENT_SCOPE)
  else()
    set(${out_type} 2 PARENT_SCOPE)
  endif()
endfunction()

# hv_version_resource(target description): the VERSIONINFO resource, from the one project version.
# Every program of ours gets one; hv_release_binary adds it to those that ship.
function(hv_version_resource target description)
  hv_output_file(file_name file_type ${target})
  get_filename_component(internal_name "${file_name}" NAME_WE)
  set(HV_RC_FILE_TYPE ${file_type})
  set(HV_RC_DESCRIPTION "${description}")
  set(HV_RC_INTERNAL_NAME "${internal_name}")
  set(HV_RC_ORIGINAL_FILENAME "${file_name}")
  set(rc "${HV_RELEASE_DIR}/rc/${target}.rc")
  configure_file("${HV_RELEASE_TEMPLATES}/VersionInfo.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(TARGET ${target} PROPERTY HV_RELEASE_FILE "${file_name}")
  set_property(TARGET ${target} PROPERTY HV_RELEASE_FILE_TYPE ${file_type})
  set_property(GLOBAL APPEND PROPERTY HV_VERSIONED_TARGETS ${target})
endfunction()

# hv_release_binary(target COMPONENT name DESCRIPTION text)
function(hv_release_binary target)
  cmake_parse_arguments(ARG "" "COMPONENT;DESCRIPTION" "" ${ARGN})
  if(NOT ARG_COMPONENT OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "hv_release_binary(${target}): COMPONENT and DESCRIPTION are required")
  endif()
  hv_output_file(file_name file_type ${target})
  hv_version_resource(${target} "${ARG_DESCRIPTION}")

  # The map records every archive member and object the link pulled in; the notices come from it.
  set(map "${HV_RELEASE_DIR}/maps/${target}.map")
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")

  # Stripped copy for the archive, debug information beside it, joined by a debug link.
  set(stripped "${HV_RELEASE_DIR}/bin/${file_name}")
  set(debug "${HV_RELEASE_DIR}/debug/${file_name}.debug")
  add_custom_command(OUTPUT "${stripped}" "${debug}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${HV_RELEASE_DIR}/bin" "${HV_RELEASE_DIR}/debug"
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> "${debug}"
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}> "${stripped}"
    # The link names the debug file without a folder, so it is found beside the binary.
    COMMAND ${CMAKE_COMMAND} -E chdir "${HV_RELEASE_DIR}/debug"
            ${CMAKE_OBJCOPY} "--add-gnu-debuglink=${file_name}.debug" "${stripped}"
    DEPENDS ${target}
    COMMENT "Stripping ${file_name}, debug information to ${file_name}.debug"
    VERBATIM)
  add_custom_target(${target}_release ALL DEPENDS "${stripped}" "${debug}")

  # Each archive's files sit in a folder of the archive's name, so archives unpacked side by side
  # keep their own README.txt.
  hv_archive_name(folder ${ARG_COMPONENT})
  hv_archive_name(debug_folder debug)
  install(PROGRAMS "${stripped}" DESTINATION "${folder}" COMPONENT ${ARG_COMPONENT})
  install(FILES "${debug}" DESTINATION "${debug_folder}" COMPONENT debug)

  set_property(GLOBAL APPEND PROPERTY HV_RELEASE_COMPONENTS ${ARG_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY HV_RELEASE_TARGETS_${ARG_COMPONENT} ${target})
  set_property(GLOBAL APPEND PROPERTY HV_RELEASE_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY HV_RELEASE_FILES "${file_name}")
endfunction()

# hv_install_tool(target description): one more program in this architecture's tools archive.
function(hv_install_tool target description)
  hv_release_binary(${target} COMPONENT tools DESCRIPTION "${description}")
endfunction()

# After every hv_release_binary: each component's guide, licence and notices, and CPack.
function(hv_release_package)
  get_property(components GLOBAL PROPERTY HV_RELEASE_COMPONENTS)
  get_property(all_targets GLOBAL PROPERTY HV_RELEASE_TARGETS)
  list(REMOVE_DUPLICATES components)
  list(APPEND components debug)
  set(docs "${PROJECT_SOURCE_DIR}/docs")
  foreach(component IN LISTS components)
    if(component STREQUAL "debug")
      set(targets ${all_targets})
      set(guide "${docs}/DebugInformation.txt")
    else()
      get_property(targets GLOBAL PROPERTY HV_RELEASE_TARGETS_${component})
      if(component STREQUAL "bridge")
        set(guide "${docs}/KestroBridge.txt")
      elseif(component STREQUAL "plugin")
        set(guide "${docs}/HVIntegration.txt")
      else()
        set(guide "${docs}/Tools.txt")
      endif()
    endif()
    set(out "${HV_RELEASE_DIR}/archive-${component}")
    # Windows users open these in Notepad: CRLF line ends.
    configure_file("${guide}" "${out}/README.txt" @ONLY NEWLINE_STYLE CRLF)
    configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${out}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)

    set(map_lines "")
    foreach(target IN LISTS targets)
      get_property(file_name TARGET ${target} PROPERTY HV_RELEASE_FILE)
      string(APPEND map_lines "${HV_RELEASE_DIR}/maps/${target}.map|${file_name}\n")
    endforeach()
    file(WRITE "${out}/maps.txt" "${map_lines}")
    add_custom_command(OUTPUT "${out}/THIRD-PARTY-NOTICES.txt" "${out}/linked-libraries.txt"
      COMMAND ${CMAKE_COMMAND} -DMODE=generate "-DMAP_LIST=${out}/maps.txt"
              "-DLIBRARIES=${PROJECT_SOURCE_DIR}/packaging/notices/libraries.txt"
              "-DNOTICES=${PROJECT_SOURCE_DIR}/packaging/notices/notices.cmake"
              "-DOWN_TREE=${CMAKE_BINARY_DIR}" "-DOUTPUT=${out}/THIRD-PARTY-NOTICES.txt" "-DRECORD=${out}/linked-libraries.txt"
              -P "${PROJECT_SOURCE_DIR}/cmake/HvNotices.cmake"
      DEPENDS ${targets} "${PROJECT_SOURCE_DIR}/cmake/HvNotices.cmake"
              "${PROJECT_SOURCE_DIR}/packaging/notices/libraries.txt"
              "${PROJECT_SOURCE_DIR}/packaging/notices/notices.cmake"
      COMMENT "Third-party notices of the ${component} archive"
      VERBATIM)
    add_custom_target(${component}_notices ALL DEPENDS "${out}/THIRD-PARTY-NOTICES.txt")

    hv_archive_name(archive ${component})
    install(FILES "${out}/README.txt" "${out}/LICENSE.txt" "${out}/THIRD-PARTY-NOTICES.txt"
            DESTINATION "${archive}" COMPONENT ${component})

    string(TOUPPER "${component}" upper)
    set(CPACK_ARCHIVE_${upper}_FILE_NAME "${archive}" PARENT_SCOPE)
  endforeach()

  set(CPACK_GENERATOR ZIP PARENT_SCOPE)
  set(CPACK_PACKAGE_NAME "HalvaneBridges" PARENT_SCOPE)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}" PARENT_SCOPE)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON PARENT_SCOPE)
  set(CPACK_COMPONENTS_ALL ${components} PARENT_SCOPE)
  set(CPACK_COMPONENTS_GROUPING IGNORE PARENT_SCOPE)
  # The install rules already put each archive's files in a folder of the archive's name.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF PARENT_SCOPE)
  set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package" PARENT_SCOPE)
endfunction()
