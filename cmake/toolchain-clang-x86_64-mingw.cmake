# clang and lld for the x86_64 mingw-w64 target, against the mingw-w64 headers and runtime and
# GCC's posix libstdc++ (the same runtime the GCC tree links, so both trees link alike).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(hv_triple x86_64-w64-mingw32)
set(hv_gcc_dir /usr/lib/gcc/${hv_triple}/12-posix)

set(CMAKE_SYSROOT /usr/${hv_triple})
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${hv_triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${hv_triple})
set(CMAKE_RC_COMPILER ${hv_triple}-windres)
# GNU binutils for the release steps, as in the GCC tree.
set(CMAKE_OBJCOPY ${hv_triple}-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${hv_triple}-objdump CACHE FILEPATH "")

# clang does not find this GCC's libstdc++ by itself (its folder is named 12-posix); with the
# sysroot set it also keeps the host's /usr/include out.
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${hv_gcc_dir}/include/c++ -isystem ${hv_gcc_dir}/include/c++/${hv_triple} -isystem ${hv_gcc_dir}/include/c++/backward")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${hv_gcc_dir}")
endforeach()
# std::thread and std::mutex of the posix libstdc++ sit on winpthreads; last on the line.
set(CMAKE_C_STANDARD_LIBRARIES "-lwinpthread")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lwinpthread")

set(CMAKE_FIND_ROOT_PATH /usr/${hv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
