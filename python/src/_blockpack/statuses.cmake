# blockpack.frame.Status is made from the frame library's own list of error
# statuses, read out of its public header at build time, so that a status
# the library adds reaches Python with its name and no table to keep up.
set(_header ${CMAKE_CURRENT_SOURCE_DIR}/../frame/include/block_frame.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_header})
# A status is a line "BLOCK_FRAME_ERROR_NAME = NUMBER"; an older name kept
# for one is "BLOCK_FRAME_ERROR_OLD = BLOCK_FRAME_ERROR_NEW", an alias in
# Python too.
file(STRINGS ${_header} _lines REGEX "^ *BLOCK_FRAME_ERROR_[A-Z_]+ = ([0-9]+|BLOCK_FRAME_ERROR_[A-Z_]+)")
set(_table "/* Made by statuses.cmake from block_frame.h. */\n")
foreach(_line IN LISTS _lines)
  string(REGEX MATCH "BLOCK_FRAME_ERROR_([A-Z_]+)" _ ${_line})
  string(APPEND _table "BP_STATUS(${CMAKE_MATCH_1})\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/frame_statuses.h CONTENT "${_table}")
target_include_directories(_blockpack PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
