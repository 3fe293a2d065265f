# The notices a release can need: for each key of libraries.txt what it is, its licence in short,
# and the copyright and licence texts Debian ships with the package the code comes from.

set(HV_NOTICE_KEYS gcc-runtime mingw-w64-crt winpthreads fmt nlohmann-json cli11 boost)

set(HV_NOTICE_gcc-runtime_TITLE "GCC runtime libraries (libstdc++, libgcc)")
set(HV_NOTICE_gcc-runtime_LICENCE
    "GNU General Public License 3 or later with the GCC Runtime Library Exception 3.1")
set(HV_NOTICE_gcc-runtime_TEXTS /usr/share/doc/gcc-mingw-w64-base/copyright /usr/share/common-licenses/GPL-3)

set(HV_NOTICE_mingw-w64-crt_TITLE "mingw-w64 runtime (start-up code, C runtime support, import libraries)")
set(HV_NOTICE_mingw-w64-crt_LICENCE "Zope Public License 2.1, public domain and other permissive licences")
set(HV_NOTICE_mingw-w64-crt_TEXTS /usr/share/doc/mingw-w64-common/copyright)

set(HV_NOTICE_winpthreads_TITLE "winpthreads (POSIX threads for Windows, part of mingw-w64)")
set(HV_NOTICE_winpthreads_LICENCE "MIT (Expat) and BSD-3-Clause")
set(HV_NOTICE_winpthreads_TEXTS /usr/share/doc/mingw-w64-common/copyright)

set(HV_NOTICE_fmt_TITLE "{fmt} formatting library (header-only)")
set(HV_NOTICE_fmt_LICENCE "MIT, with the optional exception for binary distribution")
set(HV_NOTICE_fmt_TEXTS /usr/share/doc/libfmt-dev/copyright)

set(HV_NOTICE_nlohmann-json_TITLE "JSON for Modern C++ (header-only)")
set(HV_NOTICE_nlohmann-json_LICENCE "MIT (Expat)")
set(HV_NOTICE_nlohmann-json_TEXTS /usr/share/doc/nlohmann-json3-dev/copyright)

set(HV_NOTICE_cli11_TITLE "CLI11 command-line parser (header-only)")
set(HV_NOTICE_cli11_LICENCE "BSD-3-Clause")
set(HV_NOTICE_cli11_TEXTS /usr/share/doc/libcli11-dev/copyright)

set(HV_NOTICE_boost_TITLE "Boost.Asio and Boost.Beast, with the Boost libraries they use (header-only)")
set(HV_NOTICE_boost_LICENCE "Boost Software License 1.0")
# Debian's copyright record for Boost runs to 2 MB over every library of the project; the licence
# of the parts linked is the one kept beside this file.
set(HV_NOTICE_boost_TEXTS "${CMAKE_CURRENT_LIST_DIR}/boost.txt")
