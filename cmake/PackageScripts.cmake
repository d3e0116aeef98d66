# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE): writes the
# Debian maintainer scripts for the packaging prefix of this run.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_PACKAGING_INSTALL_PREFIX)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(KV_TEMPLATE_DIR "${CPACK_KV_DATA_DIR}")
if(NOT IS_ABSOLUTE "${KV_TEMPLATE_DIR}")
  set(KV_TEMPLATE_DIR "${CPACK_PACKAGING_INSTALL_PREFIX}/${KV_TEMPLATE_DIR}")
endif()
set(KV_TEMPLATES "")
set(KV_DRIVER_NAMES "")
foreach(entry IN LISTS CPACK_KV_ODBC_DRIVERS)
  string(REGEX REPLACE "=.*" "" library "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" name "${entry}")
  string(APPEND KV_TEMPLATES " ${library}.odbcinst.ini")
  string(APPEND KV_DRIVER_NAMES " '${name}'")
endforeach()
# Beside the package (cpack -B), so runs for different prefixes never share them.
set(KV_SCRIPT_DIR "${CPACK_PACKAGE_DIRECTORY}/maintainer-scripts")
foreach(script postinst prerm)
  configure_file("${CPACK_KV_SCRIPT_DIR}/${script}.in"
                 "${KV_SCRIPT_DIR}/${script}" @ONLY)
  file(CHMOD "${KV_SCRIPT_DIR}/${script}"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${KV_SCRIPT_DIR}/postinst;${KV_SCRIPT_DIR}/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
