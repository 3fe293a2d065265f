# Boost.Asio and Boost.Beast from Debian's libboost-dev, header-only on every target, as the
# interface target hv_boost. For mingw only a link to the boost/ folder is exposed, in a folder
# of its own: /usr/include itself would put glibc's headers in front of mingw's. Include them
# through tools/stream/net/Asio.h, which puts <utility> first (Boost 1.74's Asio misses it under C++20).
if(NOT EXISTS /usr/include/boost/beast.hpp)
  message(FATAL_ERROR "Boost.Beast is missing: run scripts/setup.sh (Debian's libboost-dev)")
endif()
if(HV_NATIVE)
  find_package(Boost 1.74 REQUIRED)
else()
  # Boost's headers are too many to copy into every tree, as the other header-only libraries
  # are (cmake/HvDependencies.cmake): a folder of their own holds a link to them instead.
  set(boost_root "${HV_STAGED_INCLUDE}/boost")
  file(MAKE_DIRECTORY "${boost_root}")
  if(NOT EXISTS "${boost_root}/boost")
    file(CREATE_LINK /usr/include/boost "${boost_root}/boost" SYMBOLIC)
  endif()
  add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${boost_root}")
endif()
add_library(hv_boost INTERFACE)
target_link_libraries(hv_boost INTERFACE Boost::headers)
# No Boost library is linked: its error categories and date-time pieces stay header-only.
target_compile_definitions(hv_boost INTERFACE BOOST_ERROR_CODE_HEADER_ONLY BOOST_DATE_TIME_NO_LIB BOOST_REGEX_NO_LIB)
# GCC 12 inlines Beast's inflate tables (built in, though compression stays off) and then warns
# of array bounds inside them at -O2 and above, in spite of -isystem: a false positive of the
# middle end, kept off for the code that includes Beast only.
target_compile_options(hv_boost INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds>)
# Asio's fenced blocks use std::atomic_thread_fence, which GCC's ThreadSanitizer does not model
# and warns of in every file that includes Asio; the stream's own threads share only atomics and
# mutexes, which it does model.
if(HV_SANITIZE AND HV_SANITIZERS MATCHES "thread")
  target_compile_options(hv_boost INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
endif()
if(HV_WINDOWS)
  # AcceptEx lives in mswsock.
  target_link_libraries(hv_boost INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(hv_boost INTERFACE Threads::Threads)
endif()
