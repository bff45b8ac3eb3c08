# The parts of the Windows build that differ from the Linux one, included by CMakeLists.txt
# when the mingw-w64 toolchain file (cmake/mingw-w64-x86_64.cmake) is in use.

# Windows 10 APIs, and the W functions throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)
# No DLL beside the exe: libstdc++, libgcc and winpthread go into it.
add_link_options(-static)

# Boost is header-only here and comes from the host's /usr/include. Pointing the compiler at
# /usr/include itself would bring in glibc's headers over mingw-w64's, so a folder holding only
# a link to the boost folder is put on the include path instead.
set(QB_BOOST_ROOT /usr/include/boost CACHE PATH "Boost headers to use for the Windows build")
set(qb_boost_include ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${qb_boost_include})
file(CREATE_LINK ${QB_BOOST_ROOT} ${qb_boost_include}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                ${qb_boost_include})

# GoogleTest from Debian's source package, compiled with the cross compiler.
macro(qb_googletest)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()
