# cmake --install: the library with its public headers, a CMake package (find_package(orvalt),
# target orvalt::motion) and a pkg-config file (orvalt-motion). Both name the collision library
# (the pip wheel libcoal), and both stay valid when the prefix is moved.
# Without ORVALT_INSTALL (orvalt embedded in another project) the library alone, without its
# development link: the parent's installed programs need it to start, and the library finds the
# collision library through its own run path.
if(NOT ORVALT_INSTALL)
  install(TARGETS orvalt-motion LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
  return()
endif()

include(CMakePackageConfigHelpers)
set(ORVALT_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvalt)

install(TARGETS orvalt-motion EXPORT orvaltTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/orvalt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT orvaltTargets NAMESPACE orvalt:: DESTINATION ${ORVALT_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvaltConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvaltConfig.cmake INSTALL_DESTINATION ${ORVALT_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvaltConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvaltConfig.cmake ${PROJECT_BINARY_DIR}/orvaltConfigVersion.cmake
  DESTINATION ${ORVALT_CMAKE_PACKAGE_DIR})

# The prefix as seen from the pkg-config file's own folder (pkg-config's ${pcfiledir}).
file(RELATIVE_PATH ORVALT_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" ORVALT_PC_TO_PREFIX "${ORVALT_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvalt-motion.pc.in ${PROJECT_BINARY_DIR}/orvalt-motion.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvalt-motion.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
