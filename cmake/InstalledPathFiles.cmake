# Runs inside `cmake --install` (after the variables DB_UTILS_* were set by
# Install.cmake): writes share/db_utils/odbcinst.ini and
# <libdir>/pkgconfig/db_utils.pc for the prefix of this install, into
# $ENV{DESTDIR}<prefix>, and adds them to the install manifest.

# An install folder as the system will see it (without DESTDIR).
macro(_db_utils_installed_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}")
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
endmacro()

macro(_db_utils_write template installed)
  set(_staged "$ENV{DESTDIR}${installed}")
  message(STATUS "Installing: ${_staged}")
  configure_file("${template}" "${_staged}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
endmacro()

_db_utils_installed_path(_datadir "${DB_UTILS_DATADIR}")
_db_utils_installed_path(_odbcdir "${DB_UTILS_ODBC_DIR}")
set(DB_UTILS_INSTALLED_DRIVER "${_odbcdir}/${DB_UTILS_DRIVER_FILE}")
set(DB_UTILS_INSTALLED_ODBCINST_INI "${_datadir}/db_utils/odbcinst.ini")
_db_utils_write("${DB_UTILS_SOURCE_DIR}/odbc/odbcinst.ini.in" "${DB_UTILS_INSTALLED_ODBCINST_INI}")

# pkg-config paths stay relative to ${prefix} where the layout is.
set(DB_UTILS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${DB_UTILS_${_kind}}")
    set(DB_UTILS_PC_${_kind} "${DB_UTILS_${_kind}}")
  else()
    set(DB_UTILS_PC_${_kind} "\${prefix}/${DB_UTILS_${_kind}}")
  endif()
endforeach()
_db_utils_installed_path(_libdir "${DB_UTILS_LIBDIR}")
_db_utils_write("${DB_UTILS_SOURCE_DIR}/cmake/db_utils.pc.in" "${_libdir}/pkgconfig/db_utils.pc")
