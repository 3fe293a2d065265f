# Boost.Asio and Boost.Beast from Debian's libboost-dev, header-only on every target, as the
# interface target hv_boost. For mingw only a link to the boost/ folder is exposed, in the staged
# include folder: /usr/include itself would put glibc's headers in front of mingw's. Include them
# through tools/stream/net/Asio.h, which puts <utility> first (Boost 1.74's Asio misses it under C++20).
if(NOT EXISTS /usr/include/boost/beast.hpp)
  message(FATAL_ERROR "Boost.Beast is missing: run scripts/setup.sh (Debian's libboost-dev)")
endif()
if(NOT EXISTS "${HV_STAGED_INCLUDE}/boost")
  file(CREATE_LINK /usr/include/boost "${HV_STAGED_INCLUDE}/boost" SYMBOLIC)
endif()
add_library(hv_boost INTERFACE)
target_include_directories(hv_boost SYSTEM INTERFACE "${HV_STAGED_INCLUDE}")
# No Boost library is linked: its error categories and date-time pieces stay header-only.
target_compile_definitions(hv_boost INTERFACE BOOST_ERROR_CODE_HEADER_ONLY BOOST_DATE_TIME_NO_LIB BOOST_REGEX_NO_LIB)
# GCC 12 inlines Beast's inflate tables (built in, though compression stays off) and then warns
# of array bounds inside them at -O2 and above, in spite of -isystem: a false positive of the
# middle end, kept off for the code that includes Beast only.
target_compile_options(hv_boost INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds>)
if(HV_WINDOWS)
  # AcceptEx lives in mswsock.
  target_link_libraries(hv_boost INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(hv_boost INTERFACE Threads::Threads)
endif()
