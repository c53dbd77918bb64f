# Installation: libraries, headers, the driver (see odbc/), the templates
# (see templates/), the driver's registration file, the pkg-config and CMake
# package files, the licence, dbutil and its man page (see tools/dbutil).
# Registering the driver with the system's driver manager is a separate,
# explicit step (the Debian package's maintainer scripts do it):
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

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The driver's registration and db_utils.pc name installed paths, so they are
# written when installing, from the prefix given then (cmake --install
# --prefix P) and under DESTDIR: they always name where the files land.
install(CODE "
set(DB_UTILS_LIBDIR [==[${CMAKE_INSTALL_LIBDIR}]==])
set(DB_UTILS_INCLUDEDIR [==[${CMAKE_INSTALL_INCLUDEDIR}]==])
set(DB_UTILS_DATADIR [==[${CMAKE_INSTALL_DATADIR}]==])
set(DB_UTILS_ODBC_DIR [==[${DB_UTILS_ODBC_DIR}]==])
set(DB_UTILS_DRIVER_FILE [==[$<TARGET_SONAME_FILE_NAME:db_utils_odbc>]==])
set(DB_UTILS_VERSION [==[${PROJECT_VERSION}]==])
set(DB_UTILS_SOURCE_DIR [==[${PROJECT_SOURCE_DIR}]==])
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstalledPathFiles.cmake)
