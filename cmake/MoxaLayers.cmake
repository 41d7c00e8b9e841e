# The layers' table (cmake/layers.txt), read once for the build: each layer's
# library may link only the libraries of the layers it may reach, and a layer
# of Qt Core alone no other Qt module. tests/tst_layers.cpp reads the same
# table to hold the sources' includes to it.
set(MOXA_LAYERS_TABLE ${CMAKE_CURRENT_LIST_DIR}/layers.txt)

# Call once every layer's library exists.
function(moxa_check_layers)
  file(STRINGS ${MOXA_LAYERS_TABLE} rows REGEX "^[^# \t]")
  set(folders "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(POP_FRONT fields folder library qt)
    list(APPEND folders ${folder})
    set(library_${folder} ${library})
    set(folder_of_${library} ${folder})
    set(qt_${folder} ${qt})
    set(reaches_${folder} ${fields})
  endforeach()
  foreach(folder IN LISTS folders)
    set(library ${library_${folder}})
    if(NOT TARGET ${library})
      message(FATAL_ERROR "${MOXA_LAYERS_TABLE}: layer ${folder} names no library ${library}")
    endif()
    get_target_property(links ${library} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(DEFINED folder_of_${link})
        set(reached ${folder_of_${link}})
        if(NOT reached STREQUAL folder AND NOT reached IN_LIST reaches_${folder})
          message(FATAL_ERROR "${library} (${folder}/) links ${link}, but ${folder} may not reach ${reached}/ "
                              "(${MOXA_LAYERS_TABLE})")
        endif()
      elseif(qt_${folder} STREQUAL "core" AND link MATCHES "^Qt6::" AND NOT link STREQUAL "Qt6::Core")
        message(FATAL_ERROR "${library} (${folder}/) links ${link}, but ${folder} may use Qt Core alone "
                            "(${MOXA_LAYERS_TABLE})")
      endif()
    endforeach()
  endforeach()
endfunction()
