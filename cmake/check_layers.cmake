# Fails when a file under src/<folder>/ includes a header of a layer above its own, or of a folder
# that is no layer. LAYERS lists the layers lowest first, each a folder or folders joined by "|"
# that form one layer; SOURCE_DIR is the project's root.
#   cmake -DSOURCE_DIR=<root> "-DLAYERS=base;platform;settings;service;explorer|cmd" -P check_layers.cmake

# The rank of every folder.
set(rank 0)
set(folders "")
foreach(layer IN LISTS LAYERS)
  string(REPLACE "|" ";" members "${layer}")
  foreach(folder IN LISTS members)
    set(rank_${folder} ${rank})
    list(APPEND folders ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(problems "")
foreach(layer IN LISTS folders)
  set(rank ${rank_${layer}})
  file(GLOB_RECURSE files "${SOURCE_DIR}/src/${layer}/*.h" "${SOURCE_DIR}/src/${layer}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" folder "${line}")
      if(NOT DEFINED rank_${folder} OR rank_${folder} GREATER rank)
        file(RELATIVE_PATH relative ${SOURCE_DIR} ${file})
        string(STRIP "${line}" line)
        list(APPEND problems "${relative} (layer ${layer}): ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes against the layer order (${LAYERS}):\n  ${text}")
endif()
message(STATUS "Layers in order: ${LAYERS}")
