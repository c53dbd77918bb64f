# Installation: libraries, header, driver, templates, pkg-config and CMake
# package files. Registering the driver with the system's driver manager is a
# separate, explicit step (see README: odbcinst -i -d -f).
install(TARGETS db_utils host_services EXPORT db_utilsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/db_utils DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
