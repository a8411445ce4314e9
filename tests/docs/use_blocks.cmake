# Docs that compile: each public header opens with what its module is for, its rules and a "Use:"
# block of code (the lines of its opening comment indented by four spaces after "//"). Each block is compiled as the body
# of a function in the header's own namespace, with the names of tests/docs/use_givens.h at hand, in
# the object library velk_use_blocks that the default build compiles: a block that no longer compiles
# breaks the build. The test docs_use_blocks names every public header without a block.
#
# Run as a script: -DHEADER=<path under the checkout> -DROOT=<checkout> -DOUT=<source> writes the
# block's source; -DROOT=<checkout> -DCHECK=ON checks that every public header has a block.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25) # as a script: the policies the project builds with
endif()
# Headers that only gather others or hold constants have nothing of their own to use.
set(velk_use_block_exempt velk/velk.h velk/guid.h velk/version.h velk/audio.h velk/content.h)

# The block of `header` (empty when it has none) and the namespace its declarations open.
function(velk_use_block root header out_block out_namespace)
  # Lines as a list: a semicolon would split a list element, so it travels as a placeholder.
  file(READ ${root}/${header} text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}") # an unmatched bracket would hold the list together
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(opening TRUE)
  set(block "")
  set(namespace "")
  foreach(line IN LISTS lines)
    if(opening AND line MATCHES "^//     (.*)$")
      string(REPLACE "<semicolon>" ";" code "${CMAKE_MATCH_1}")
      string(REPLACE "<open>" "[" code "${code}")
      string(REPLACE "<close>" "]" code "${code}")
      string(APPEND block "        ${code}\n")
    elseif(NOT line MATCHES "^//")
      set(opening FALSE)
    endif()
    # The last velk namespace the header opens holds its declarations (earlier ones declare ahead).
    if(line MATCHES "^namespace (velk[a-z:]*) {")
      set(namespace ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out_block} "${block}" PARENT_SCOPE)
  set(${out_namespace} "${namespace}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(CHECK)
    file(GLOB_RECURSE headers RELATIVE ${ROOT} ${ROOT}/velk/*.h)
    list(SORT headers)
    set(missing "")
    foreach(header ${headers})
      velk_use_block(${ROOT} ${header} block namespace)
      if(block STREQUAL "" AND NOT header IN_LIST velk_use_block_exempt)
        string(APPEND missing "\n  ${header}")
      endif()
    endforeach()
    if(missing)
      message(FATAL_ERROR "public headers without a \"Use:\" block of code in their opening comment:${missing}")
    endif()
    list(LENGTH headers count)
    message("${count} public headers, each with a Use block or exempt")
    return()
  endif()
  velk_use_block(${ROOT} ${HEADER} block namespace)
  string(MAKE_C_IDENTIFIER ${HEADER} id)
  if(block STREQUAL "" OR HEADER IN_LIST velk_use_block_exempt)
    file(WRITE ${OUT} "// ${HEADER} has no \"Use\" block of its own.\n")
    return()
  endif()
  file(WRITE ${OUT} "// The \"Use\" block of ${HEADER}, compiled by tests/docs/use_blocks.cmake.
#include \"${HEADER}\"

#include \"docs/use_givens.h\"

namespace ${namespace} {

void useBlockOf_${id}() {
    VELK_USE_GIVENS
    {
${block}    }
}

} // namespace ${namespace}
")
  return()
endif()

if(VELK_SANITIZE)
  return()
endif()
file(GLOB_RECURSE velk_use_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/velk/*.h)
set(velk_use_sources)
foreach(header ${velk_use_headers})
  string(MAKE_C_IDENTIFIER ${header} id)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/use_blocks/${id}.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DHEADER=${header} -DOUT=${source} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${PROJECT_SOURCE_DIR}/${header} ${CMAKE_CURRENT_LIST_FILE} VERBATIM)
  list(APPEND velk_use_sources ${source})
endforeach()
# The README's code that is no whole file of its own lives in tests/docs/ beside the blocks.
add_library(velk_use_blocks OBJECT ${velk_use_sources} ${CMAKE_CURRENT_SOURCE_DIR}/docs/converted_model.cpp)
target_link_libraries(velk_use_blocks PRIVATE velk::velk)
target_include_directories(velk_use_blocks PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# A block shows a step of a program: a value it makes need not be used further.
target_compile_options(velk_use_blocks PRIVATE -Wno-unused-variable -Wno-unused-but-set-variable)
add_test(NAME docs_use_blocks COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DCHECK=ON -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(docs_use_blocks PROPERTIES LABELS cpu)
