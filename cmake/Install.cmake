# Installation: libraries, header, driver, templates, pkg-config and CMake
# package files. Registering the driver with the system's driver manager is a
# separate, explicit step:
#   sudo odbcinst -i -d -f <prefix>/share/db_utils/odbcinst.ini
include(CMakePackageConfigHelpers)

install(TARGETS db_utils host_services EXPORT db_utilsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/db_utils DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/db_utils)
install(EXPORT db_utilsTargets NAMESPACE db_utils:: DESTINATION ${_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/db_utilsConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/db_utilsConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/db_utilsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/db_utilsConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/db_utilsConfigVersion.cmake DESTINATION ${_cmake_dir})

configure_file(${PROJECT_SOURCE_DIR}/cmake/db_utils.pc.in ${CMAKE_CURRENT_BINARY_DIR}/db_utils.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/db_utils.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
