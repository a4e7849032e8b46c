# Installation under the GNUInstallDirs layout of any prefix: the codec
# library (static, or shared with BUILD_SHARED_LIBS=ON) and its public
# header, the frame library and its header when it is built, the commands
# and their manual pages, the licence, and the two ways another build finds
# the libraries: the CMake package `blockpack` (targets blockpack::codec and
# blockpack::frame) and the pkg-config files blockpack.pc and
# blockpack-frame.pc.
#
# The package files never hold the install prefix: the CMake package locates
# itself through @PACKAGE_INIT@ and the pkg-config file through ${pcfiledir},
# so `cmake --install --prefix DIR` works for any DIR, and the tree can be
# moved after it is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# While the major version is 0, a minor release may change the ABI (the state
# records are part of it), so both the SONAME and the package's compatibility
# rule follow the minor version; from 1.0 on they follow the major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(blockpack_soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(blockpack_compatibility SameMinorVersion)
else()
  set(blockpack_soversion ${PROJECT_VERSION_MAJOR})
  set(blockpack_compatibility SameMajorVersion)
endif()
set_target_properties(blockpack_codec PROPERTIES
  EXPORT_NAME codec
  VERSION ${PROJECT_VERSION}
  SOVERSION ${blockpack_soversion}
)
install(TARGETS blockpack_codec EXPORT blockpackTargets
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
)
install(FILES codec/include/block_codec.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(blockpack_has_frame FALSE)
if(TARGET blockpack_frame)
  set(blockpack_has_frame TRUE)
  set_target_properties(blockpack_frame PROPERTIES
    EXPORT_NAME frame
    VERSION ${PROJECT_VERSION}
    SOVERSION ${blockpack_soversion}
  )
  # A shared frame library finds the shared codec beside itself.
  if(BUILD_SHARED_LIBS)
    set_target_properties(blockpack_frame PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS blockpack_frame EXPORT blockpackTargets
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  )
  install(FILES frame/include/block_frame.h frame/include/block_planes.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

set(blockpack_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/blockpack)
install(EXPORT blockpackTargets NAMESPACE blockpack:: DESTINATION ${blockpack_cmake_dir})
configure_package_config_file(cmake/blockpackConfig.cmake.in blockpackConfig.cmake
  INSTALL_DESTINATION ${blockpack_cmake_dir}
)
write_basic_package_version_file(blockpackConfigVersion.cmake COMPATIBILITY ${blockpack_compatibility})
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/blockpackConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/blockpackConfigVersion.cmake
  DESTINATION ${blockpack_cmake_dir}
)

# blockpack.pc names its directories relative to where it is installed.
set(pc_dir ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${pc_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix ${pc_to_prefix})
file(RELATIVE_PATH pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/blockpack.pc.in blockpack.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/blockpack.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(blockpack_has_frame)
  configure_file(cmake/blockpack-frame.pc.in blockpack-frame.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/blockpack-frame.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The commands and their manual pages, when the commands are built. Against a
# shared library they look for it relative to themselves, so an installed
# tree works from any prefix without LD_LIBRARY_PATH.
file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(command blockpack blockunpack bpk)
  if(TARGET ${command})
    if(BUILD_SHARED_LIBS)
      set_target_properties(${command} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    endif()
    install(TARGETS ${command})
    install(FILES man/${command}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The licence (BSD 2-Clause) goes with every install, as its terms ask of a
# binary copy.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
