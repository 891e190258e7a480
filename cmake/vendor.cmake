# Lays out build/vendor/ at every build: links to Debian's helper programs and libraries in the
# folder shape the program searches for beside itself (see src/core/vendor.h).
set(QUORLA_VENDOR_DIR ${CMAKE_BINARY_DIR}/vendor)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QUORLA_ARCH_LIB /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QUORLA_ARCH_LIB /usr/lib)
endif()
add_custom_target(quorla_vendor ALL
  COMMAND ${CMAKE_COMMAND} -DVENDOR_DIR=${QUORLA_VENDOR_DIR} -DARCH_LIB=${QUORLA_ARCH_LIB} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/vendor_layout.cmake
  COMMENT "Laying out the vendor folder"
  VERBATIM)
