# The version is written once, as the BLOCK_CODEC_VERSION_* macros of the
# public header, because that is what a compiled caller sees. The build reads
# it from there into BLOCKPACK_HEADER_VERSION, for project(VERSION), the
# library's SONAME and the package files, so the two can never disagree.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../codec/include/block_codec.h version_defines
     REGEX "^#define BLOCK_CODEC_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
set(version_parts "")
foreach(part MAJOR MINOR PATCH)
  if(NOT version_defines MATCHES "BLOCK_CODEC_VERSION_${part} +([0-9]+)")
    message(FATAL_ERROR "codec/include/block_codec.h does not define BLOCK_CODEC_VERSION_${part} as a number")
  endif()
  list(APPEND version_parts ${CMAKE_MATCH_1})
endforeach()
list(JOIN version_parts . BLOCKPACK_HEADER_VERSION)
unset(version_defines)
unset(version_parts)
