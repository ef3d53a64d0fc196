# mozjpeg for the "mozjpeg" JPEG path. Debian does not package it, so
# build-mozjpeg.sh fetches its pinned source (SHA-256 checked before unpacking),
# builds a static library and renames its symbols with a moz_ prefix. The result
# lives in third_party/mozjpeg of the source tree (not tracked), shared by every
# build directory and reused by later builds; the target mozjpeg_static carries
# the library and its headers (include "mozjpeg/...").

set(IW_MOZJPEG_DIR ${CMAKE_SOURCE_DIR}/third_party/mozjpeg CACHE PATH "Where mozjpeg is built")
set(IW_MOZJPEG_LIB ${IW_MOZJPEG_DIR}/lib/libmozjpeg.a)
set(IW_MOZJPEG_INCLUDE ${IW_MOZJPEG_DIR}/include)

add_custom_command(
  OUTPUT ${IW_MOZJPEG_LIB} ${IW_MOZJPEG_INCLUDE}/mozjpeg/moz_prefix.h
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build-mozjpeg.sh ${IW_MOZJPEG_DIR} 4
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/build-mozjpeg.sh
  COMMENT "Building mozjpeg (fetched and verified on the first build only)"
  VERBATIM)
add_custom_target(mozjpeg_build DEPENDS ${IW_MOZJPEG_LIB} ${IW_MOZJPEG_INCLUDE}/mozjpeg/moz_prefix.h)

# An imported target's include directory must exist when the build is generated.
file(MAKE_DIRECTORY ${IW_MOZJPEG_INCLUDE})
add_library(mozjpeg_static STATIC IMPORTED GLOBAL)
set_target_properties(mozjpeg_static PROPERTIES
  IMPORTED_LOCATION ${IW_MOZJPEG_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${IW_MOZJPEG_INCLUDE})
add_dependencies(mozjpeg_static mozjpeg_build)
