# The notices check on small linker maps: what counts as linked in, what is its own code, and
# that a library without a notice is caught.
#   cmake -DHV_SOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P NoticesTest.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures 0)

# A map as GNU ld writes it, cut down: one outside archive member, one of our own, the start-up
# object, a library on the command line that gave nothing, and a header-only library's section.
set(base_map [[
Archive member included to satisfy reference by file (symbol)

/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++.a(string-inst.o)
                              bridge/CMakeFiles/KestroBridge.dir/win/main.cpp.obj (_ZNSs4_Rep10_M_destroyERKSaIcE)
bridge/libbridge_core.a(Resets.cpp.obj)
                              bridge/CMakeFiles/KestroBridge.dir/win/main.cpp.obj (_ZN6bridge14resetFullStateERNS_11BridgeBlockERNS_7ConsoleE)

Linker script and memory map

LOAD /usr/lib/gcc/i686-w64-mingw32/12-posix/../../../../i686-w64-mingw32/lib/crt2.o
LOAD bridge/CMakeFiles/KestroBridge.dir/win/main.cpp.obj
LOAD /usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_eh.a
 .text$_ZN3fmt2v96detail10vformat_toIcEENS_8appenderES3_NS_17basic_string_viewIT_EE
                0x00401000       0x40 bridge/libbridge_core.a(Console.cpp.obj)
]])

# run_notices(result-var output-var mode map-text [staged-include-folder]): the notices script on one map.
function(run_notices result_var output_var mode map_text)
  set(staged)
  if(ARGC GREATER 4)
    set(staged "-DSTAGED_INCLUDE=${ARGV4}")
  endif()
  string(MD5 tag "${mode}${map_text}${staged}")
  set(map "${WORK_DIR}/${tag}.map")
  file(WRITE "${map}" "${map_text}")
  file(WRITE "${WORK_DIR}/${tag}.list" "${map}|Sample.exe\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} "-DMAP_LIST=${WORK_DIR}/${tag}.list"
            "-DLIBRARIES=${HV_SOURCE_DIR}/packaging/notices/libraries.txt"
            "-DNOTICES=${HV_SOURCE_DIR}/packaging/notices/notices.cmake"
            "-DOUTPUT=${WORK_DIR}/${tag}.txt" "-DRECORD=${WORK_DIR}/${tag}.record" ${staged}
            -P "${HV_SOURCE_DIR}/cmake/HvNotices.cmake"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  if(EXISTS "${WORK_DIR}/${tag}.txt")
    file(READ "${WORK_DIR}/${tag}.txt" notices)
    string(APPEND text "\n--- notices ---\n${notices}")
  endif()
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${text}" PARENT_SCOPE)
endfunction()

# expect(name result output expected-result [CONTAINS text...] [LACKS text...])
function(expect name result output expected)
  cmake_parse_arguments(ARG "" "" "CONTAINS;LACKS" ${ARGN})
  set(ok TRUE)
  if(expected STREQUAL "pass" AND NOT result EQUAL 0)
    set(ok FALSE)
  elseif(expected STREQUAL "fail" AND result EQUAL 0)
    set(ok FALSE)
  endif()
  foreach(text IN LISTS ARG_CONTAINS)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
      set(ok FALSE)
      message("${name}: missing \"${text}\"")
    endif()
  endforeach()
  foreach(text IN LISTS ARG_LACKS)
    string(FIND "${output}" "${text}" at)
    if(NOT at EQUAL -1)
      set(ok FALSE)
      message("${name}: unexpected \"${text}\"")
    endif()
  endforeach()
  if(ok)
    message("ok: ${name}")
  else()
    message("FAILED: ${name} (expected ${expected}, exit ${result}):\n${output}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

run_notices(result output check "${base_map}")
expect("known libraries pass the check" "${result}" "${output}" pass CONTAINS "gcc-runtime" "mingw-w64-crt" "fmt")

run_notices(result output generate "${base_map}")
expect("notices name each library that gave code, and only those" "${result}" "${output}" pass
  CONTAINS "GCC runtime libraries" "From: libstdc++.a\n" "mingw-w64 runtime" "From: crt2.o\n"
           "{fmt} formatting library" "From: namespace fmt\n" "In: Sample.exe\n"
           "/usr/share/doc/gcc-mingw-w64-base/copyright" "/usr/share/common-licenses/GPL-3"
  LACKS "winpthreads (POSIX threads" "CLI11 command-line parser" "libbridge_core" "NOT COVERED")

string(REPLACE "\nbridge/libbridge_core.a" "\n/usr/i686-w64-mingw32/lib/libz.a(inflate.o)\n    x.obj (inflate)\nbridge/libbridge_core.a"
       unknown_archive "${base_map}")
run_notices(result output check "${unknown_archive}")
expect("an archive without a notice fails the check" "${result}" "${output}" fail
  CONTAINS "/usr/i686-w64-mingw32/lib/libz.a" "without a third-party notice")

run_notices(result output generate "${unknown_archive}")
expect("generated notices mark an archive without a notice" "${result}" "${output}" pass
  CONTAINS "NOT COVERED" "libz.a")

string(REPLACE "LOAD bridge/" "LOAD /usr/lib/gcc/i686-w64-mingw32/12-posix/crtfastmath.o\nLOAD bridge/"
       unknown_object "${base_map}")
run_notices(result output check "${unknown_object}")
expect("an object file without a notice fails the check" "${result}" "${output}" fail CONTAINS "crtfastmath.o")

# The staged include folder of a Windows build: the known header-only libraries, then one more.
file(MAKE_DIRECTORY "${WORK_DIR}/staged/fmt" "${WORK_DIR}/staged/nlohmann" "${WORK_DIR}/staged/CLI"
                    "${WORK_DIR}/staged/boost")
run_notices(result output check "${base_map}" "${WORK_DIR}/staged")
expect("staged header-only libraries with notices pass the check" "${result}" "${output}" pass)
file(MAKE_DIRECTORY "${WORK_DIR}/staged/asio")
run_notices(result output check "${base_map}" "${WORK_DIR}/staged")
expect("a staged header-only library without a notice fails the check" "${result}" "${output}" fail
  CONTAINS "staged/asio")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} notices case(s) failed")
endif()
