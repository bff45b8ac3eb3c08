# The parts of the Windows build that differ from the Linux one, included by CMakeLists.txt
# when the mingw-w64 toolchain file (cmake/mingw-w64-x86_64.cmake) is in use.

# Windows 10 APIs, and the W functions throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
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

# The real exe under Wine, driven from the Linux side by tests/windows/e2e_test.py: message
# boxes read and answered by a Win32 probe, the browser a stand-in xdg-open, the control
# protocol spoken by a Linux client. They share the prefix's settings, so they run one at a
# time.
function(qb_windows_end_to_end_tests)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_executable(message_box_probe tests/windows/message_box_probe.cpp)
  target_link_libraries(message_box_probe PRIVATE qb_platform qb_lib user32)
  target_link_options(message_box_probe PRIVATE -municode)
  qb_warnings(message_box_probe)
  add_dependencies(qb_tests message_box_probe)
  foreach(name IN ITEMS unknown_command_english unknown_command_chinese
                        home_opens_the_site_in_the_browser
                        serve_stores_its_settings_and_answers_a_linux_client
                        select_then_compare_opens_the_session_page compare_shows_its_boxes
                        install_update_and_uninstall_from_the_installed_copy)
    add_test(NAME WindowsEndToEnd.${name}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/e2e_test.py
                     $<TARGET_FILE:QuillbrightHelper> $<TARGET_FILE:message_box_probe>
                     EndToEnd.test_${name})
    set_tests_properties(WindowsEndToEnd.${name} PROPERTIES RESOURCE_LOCK wine_settings
                                                            TIMEOUT 180)
  endforeach()
endfunction()
