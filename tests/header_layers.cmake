# Layers only point down: no header under velk/ includes a header of a higher layer.
#
# Included by tests/CMakeLists.txt, this file registers the CTest test "header_layers"; run as a
# script (cmake -DVELK_ROOT=<checkout> -P tests/header_layers.cmake) it does the check. A new header
# must be given its layer below; the test names any header that has none.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME header_layers COMMAND ${CMAKE_COMMAND} -DVELK_ROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(header_layers PROPERTIES LABELS cpu)
  return()
endif()

# Lowest first: "<layer name>|<regular expression on the path under the checkout>". The draw item
# (renderable.h) sits with the assets: a model instance is a renderable provider.
set(layers
  "platform|^velk/(platform/.*|error\\.h|version\\.h)$"
  "math and utilities|^velk/(math|color|pool|time)\\.h$|^velk/collections/"
  "engine services|^velk/(core|configuration|graphics|input|input_event_queue|input_processor|keys|audio|content)\\.h$"
  "gfx resources|^velk/gfx/(vertex_attributes|buffers|mesh|texture|shader|material|camera)\\.h$"
  "gfx assets|^velk/gfx/(node|model|model_instance|model_crowd|model_loader|animation|animation_controller|renderable)\\.h$"
  "rendering|^velk/gfx/(rendering|base_shader|default_shader|shader_provider|batch)\\.h$"
  "gui|^velk/gui/|^velk/guid\\.h$"
  "engine|^velk/(engine|velk)\\.h$")

function(layer_of path out_index out_name)
  set(index 0)
  foreach(entry ${layers})
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} name)
    math(EXPR start "${bar} + 1")
    string(SUBSTRING "${entry}" ${start} -1 pattern)
    if(path MATCHES "${pattern}")
      set(${out_index} ${index} PARENT_SCOPE)
      set(${out_name} "${name}" PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_index} -1 PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE headers RELATIVE ${VELK_ROOT} ${VELK_ROOT}/velk/*.h)
list(SORT headers)
set(problems 0)
foreach(header ${headers})
  layer_of(${header} own own_name)
  if(own EQUAL -1)
    message("${header}: no layer; add it to the table in tests/header_layers.cmake")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  # A public header that includes a library-internal one would break every program that includes it.
  file(STRINGS ${VELK_ROOT}/${header} internal_includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"velk_internal/")
  foreach(line ${internal_includes})
    message("${header} includes a library-internal header (${line}); only sources under velk/ may")
    math(EXPR problems "${problems} + 1")
  endforeach()
  file(STRINGS ${VELK_ROOT}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"velk/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    if(included MATCHES "\\.inc$")
      continue()
    endif()
    layer_of(${included} other other_name)
    if(other EQUAL -1)
      message("${header} includes ${included}, which has no layer")
      math(EXPR problems "${problems} + 1")
    elseif(other GREATER own)
      message("${header} (${own_name}) includes ${included} of the higher layer ${other_name}")
      math(EXPR problems "${problems} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH headers count)
if(problems GREATER 0)
  message(FATAL_ERROR "${problems} layering problem(s) in ${count} headers")
endif()
message("${count} headers, every include points to the same or a lower layer")
