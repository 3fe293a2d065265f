# Shared build settings: warnings, sanitizers, fmt staging, GoogleTest and Wine test wiring.

set(HV_NATIVE OFF)
set(HV_WIN32 OFF)
set(HV_WIN64 OFF)
if(HV_TARGET STREQUAL "native")
  set(HV_NATIVE ON)
elseif(HV_TARGET STREQUAL "win32")
  set(HV_WIN32 ON)
elseif(HV_TARGET STREQUAL "win64")
  set(HV_WIN64 ON)
else()
  message(FATAL_ERROR "HV_TARGET must be native, win32 or win64, not '${HV_TARGET}'")
endif()
if(HV_WIN32 OR HV_WIN64)
  set(HV_WINDOWS ON)
  # Version resources, through the toolchain's windres.
  enable_language(RC)
  # CTest runs the Windows programs through this; it and the scripts take the Wine environment
  # from cmake/wine-env.sh.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
else()
  set(HV_WINDOWS OFF)
endif()

option(HV_SANITIZE "Build native code with the sanitizers of HV_SANITIZERS" ON)
set(HV_SANITIZERS "address,undefined" CACHE STRING
    "Sanitizers of a native build with HV_SANITIZE: address,undefined or thread")

# Flags in the GCC and Clang spelling go behind these, so a configure with another compiler gets
# none of them. HV_GNU_LIKE is a generator-expression condition: $<${HV_GNU_LIKE}:flags>.
set(HV_GNU_LIKE "$<CXX_COMPILER_ID:GNU,Clang>")
# No contraction into fused multiply-adds: single-precision results stay bit-exact across trees.
set(HV_FP_STRICT "$<${HV_GNU_LIKE}:-ffp-contract=off>")

# Every include of our own headers names its path from the repository root; the generated ones
# (the project's version) sit at the same paths in the build tree. Linking hv_source_tree is what
# puts both roots on a target's include path, with C++20.
add_library(hv_source_tree INTERFACE)
target_include_directories(hv_source_tree INTERFACE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
target_compile_features(hv_source_tree INTERFACE cxx_std_20)

# hv_use_source_tree(target): the one line a target of this tree needs for its includes. A library
# links hv_source_tree PUBLIC (an interface library INTERFACE), so whatever links the library gets
# the roots through it; a program links it PRIVATE. hv_target_defaults calls it, so only interface
# libraries, which take no defaults, call it themselves.
function(hv_use_source_tree target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE hv_source_tree)
  elseif(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
    target_link_libraries(${target} PRIVATE hv_source_tree)
  else()
    target_link_libraries(${target} PUBLIC hv_source_tree)
  endif()
endfunction()

# The Windows API as every Windows file of this tree sees it: wide-character calls, the lean
# <windows.h> without min/max macros, Windows 7 and later. platform_win carries it to its users.
add_library(hv_windows_api INTERFACE)
if(HV_WINDOWS)
  target_compile_definitions(hv_windows_api INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

# Warnings as errors, on our own targets only (GoogleTest keeps its own flags); the source tree's
# include roots (hv_use_source_tree).
function(hv_target_defaults target)
  cmake_parse_arguments(ARG "NO_DEBUG_INFO" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE
    "$<${HV_GNU_LIKE}:-Wall;-Wextra;-Wpedantic;-Wshadow;-Wconversion;-Wno-sign-conversion;-Werror>")
  # GCC 12 at -O2 and above reports impossible overlaps inside std::string's own inline code
  # (-Wrestrict false positives in the standard headers); fixed in GCC 13.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
  hv_use_source_tree(${target})
  if(HV_WINDOWS)
    target_link_libraries(${target} PRIVATE hv_windows_api)
    # Debug information goes into a separate file of the release (see HvRelease.cmake), so a
    # crash dump of a shipped binary can be read with the sources. Test programs ship nothing
    # and go without: the bridge soak's ring-fill bound failed with its own program built -g.
    if(NOT ARG_NO_DEBUG_INFO)
      target_compile_options(${target} PRIVATE $<${HV_GNU_LIKE}:-g>)
    endif()
  endif()
endfunction()

# Windows outputs are linked statically so they import system DLLs only.
function(hv_windows_static target)
  if(HV_WINDOWS)
    target_link_options(${target} PRIVATE "$<${HV_GNU_LIKE}:-static;-static-libgcc;-static-libstdc++>")
  endif()
endfunction()

if(HV_NATIVE AND HV_SANITIZE)
  add_compile_options(
    "$<${HV_GNU_LIKE}:-fsanitize=${HV_SANITIZERS};-fno-sanitize-recover=all;-fno-omit-frame-pointer>")
  add_link_options("$<${HV_GNU_LIKE}:-fsanitize=${HV_SANITIZERS}>")
endif()

# fmt, nlohmann-json and CLI11, header-only: cmake/HvDependencies.cmake.
include(HvDependencies)

# GoogleTest: the system package natively, built from Debian's sources for mingw.
if(HV_NATIVE)
  find_package(GTest REQUIRED)
  set(HV_GTEST_LIBS GTest::gtest GTest::gtest_main GTest::gmock)
else()
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  set(HV_GTEST_LIBS gtest gtest_main gmock)
endif()

include(GoogleTest)

# hv_label_needs(label target...): the targets the tests of a label run. A tree that runs one
# label's tests only builds <label>_tests (hv_label_targets), not everything.
function(hv_label_needs label)
  set_property(GLOBAL APPEND PROPERTY HV_LABELS ${label})
  set_property(GLOBAL APPEND PROPERTY HV_LABEL_NEEDS_${label} ${ARGN})
endfunction()

# hv_label_targets(): one <label>_tests target per label, made once every directory has been added.
function(hv_label_targets)
  get_property(labels GLOBAL PROPERTY HV_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(needs GLOBAL PROPERTY HV_LABEL_NEEDS_${label})
    add_custom_target(${label}_tests)
    add_dependencies(${label}_tests ${needs})
  endforeach()
endfunction()

# hv_add_gtest(name SOURCES ... LIBS ... [TIMEOUT seconds] [LABELS label] [PROPERTIES prop value...]):
# one GoogleTest program whose cases CTest runs one by one, each named <name>.<Suite>.<Case>.
# The cases are listed when CTest starts (PRE_TEST), so under Wine the listing runs through the
# emulator beside the tests rather than in the build. TIMEOUT bounds each case; it is set close
# to the program's real duration (a few times it, for a loaded machine), so a case that loops
# costs seconds; without it a case gets 30 s. The label (one) and PROPERTIES go to every case.
# Windows tests run under Wine one at a time: they use fixed kernel object names.
function(hv_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;LABELS" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 30)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  hv_target_defaults(${name} NO_DEBUG_INFO)
  hv_windows_static(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${HV_GTEST_LIBS})
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(HV_WINDOWS)
    list(APPEND properties RUN_SERIAL ON)
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS ${ARG_LABELS})
    hv_label_needs(${ARG_LABELS} ${name})
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    # Cases of a parameterised suite by index: some parameters print as bytes of pointers.
    NO_PRETTY_VALUES
    EXTRA_ARGS --gtest_brief=1
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties} ${ARG_PROPERTIES})
endfunction()

# Windows path of a file of the build tree, as a program under Wine sees it.
function(hv_wine_path out linux_path)
  string(REPLACE "/" "\\\\" win "${linux_path}")
  set(${out} "Z:${win}" PARENT_SCOPE)
endfunction()
if(HV_WINDOWS)
  include(HvRelease)
endif()

# hv_output_file_name(out target): the file name a program or DLL target builds, worked out at
# configure time (for OUTPUT lists and resources, which take no target generator expressions).
function(hv_output_file_name out target)
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    get_target_property(prefix ${target} PREFIX)
    if(prefix STREQUAL "prefix-NOTFOUND")
      set(prefix "${CMAKE_SHARED_LIBRARY_PREFIX}")
    endif()
    set(${out} "${prefix}${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX}" PARENT_SCOPE)
  else()
    set(${out} "${output_name}${CMAKE_EXECUTABLE_SUFFIX}" PARENT_SCOPE)
  endif()
endfunction()

# hv_stage_programs(test program...): copies the programs (executables or DLLs) next to the test,
# which finds them by plain name. The copies depend on each program's file, so a rebuilt program
# is always the one tested.
function(hv_stage_programs test)
  get_directory_property(already HV_STAGED_OUTPUTS)
  set(outputs)
  foreach(program IN LISTS ARGN)
    # OUTPUT takes no target-dependent generator expressions, so the file name is worked out here.
    hv_output_file_name(file_name ${program})
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${file_name}")
    if(NOT program IN_LIST already)
      add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${program}> "${output}"
        DEPENDS ${program})
      list(APPEND already ${program})
    endif()
    list(APPEND outputs "${output}")
  endforeach()
  set_directory_properties(PROPERTIES HV_STAGED_OUTPUTS "${already}")
  add_custom_target(${test}_programs ALL DEPENDS ${outputs})
  add_dependencies(${test} ${test}_programs)
endfunction()
