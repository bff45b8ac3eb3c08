# The Windows resources of an executable: the application icon, the version block and the
# manifest, all from resources/. The icon is built from resources/icon.svg when the target builds
# (rsvg-convert renders each size, icotool packs them); the .rc and the manifest are configured
# from their templates with the project's version.
#
#   enable_language(RC)            # in the top-level scope, before the call
#   include(cmake/resources.cmake)
#   qb_add_resources(QuillbrightHelper)

set(QB_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources)
cmake_path(NORMAL_PATH QB_RESOURCES_DIR)

# Host tools, found outside a cross build's sysroot; configuring fails here when one is missing,
# naming the Debian package that has it.
find_program(QB_RSVG_CONVERT rsvg-convert NO_CMAKE_FIND_ROOT_PATH)
if(NOT QB_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found; the application icon needs it (Debian: librsvg2-bin)")
endif()
find_program(QB_ICOTOOL icotool NO_CMAKE_FIND_ROOT_PATH)
if(NOT QB_ICOTOOL)
  message(FATAL_ERROR "icotool not found; the application icon needs it (Debian: icoutils)")
endif()

# Adds the resources to `target`'s sources; the generated files go to a folder of the target's
# own in the current build directory.
function(qb_add_resources target)
  if(NOT CMAKE_RC_COMPILER_LOADED)
    message(FATAL_ERROR "qb_add_resources(${target}): enable the RC language first")
  endif()
  foreach(part MAJOR MINOR PATCH)
    if(NOT PROJECT_VERSION_${part} MATCHES "^[0-9]+$")
      message(FATAL_ERROR
        "qb_add_resources(${target}): the project version needs major.minor.patch, "
        "not \"${PROJECT_VERSION}\"")
    endif()
  endforeach()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(svg ${QB_RESOURCES_DIR}/icon.svg)
  set(ico ${out}/QuillbrightHelper.ico)

  # Every size the shell asks for, from the 16 px of a menu to the 256 px of a large view. The
  # 256 px image stays PNG inside the .ico, the way Windows keeps it.
  set(pngs "")
  set(render "")
  foreach(size 16 24 32 48 64 256)
    set(png ${out}/icon-${size}.png)
    list(APPEND render COMMAND ${QB_RSVG_CONVERT} --width=${size} --height=${size}
                               --output=${png} ${svg})
    if(size EQUAL 256)
      list(APPEND pngs --raw=${png})
    else()
      list(APPEND pngs ${png})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    ${render}
    COMMAND ${QB_ICOTOOL} --create --output=${ico} ${pngs}
    DEPENDS ${svg}
    COMMENT "Building the application icon from resources/icon.svg"
    VERBATIM)

  set(QB_RC_ICON ${ico})
  set(QB_RC_MANIFEST ${out}/QuillbrightHelper.manifest)
  configure_file(${QB_RESOURCES_DIR}/QuillbrightHelper.manifest.in ${QB_RC_MANIFEST} @ONLY)
  configure_file(${QB_RESOURCES_DIR}/QuillbrightHelper.rc.in ${out}/QuillbrightHelper.rc @ONLY)

  # The .ico as a source makes the target run the command above; OBJECT_DEPENDS recompiles the
  # .rc when the icon or the manifest changes, which the .rc's own text does not show.
  target_sources(${target} PRIVATE ${out}/QuillbrightHelper.rc ${ico})
  set_source_files_properties(${out}/QuillbrightHelper.rc PROPERTIES
    OBJECT_DEPENDS "${ico};${QB_RC_MANIFEST}")
endfunction()
