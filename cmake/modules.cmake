# The firmware's modules: one folder each. Their sources are shared by the cross build
# (the image) and the host build (unit tests link them against the hw/ host backend).
set(VELMORA_MODULES apps/hello_world board/compal_e88 comm lib calypso abb battery fb tiffs)

set(VELMORA_FW_SOURCES)
foreach(m IN LISTS VELMORA_MODULES)
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${m}/*.cpp")
  list(APPEND VELMORA_FW_SOURCES ${srcs})
endforeach()

# The revision string, regenerated on every build when it changes.
set(VELMORA_GEN_DIR "${CMAKE_BINARY_DIR}/generated")
add_custom_target(velmora_revision
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${VELMORA_GEN_DIR}/velmora_revision.h -P ${CMAKE_SOURCE_DIR}/cmake/revision.cmake
  BYPRODUCTS ${VELMORA_GEN_DIR}/velmora_revision.h
  COMMENT "Revision string")

set(VELMORA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
