# The Debian package, made by CPack from the install rules (`cpack -G DEB` in
# a release build configured with -DCMAKE_INSTALL_PREFIX=/usr, or
# tools/package.sh). Its maintainer scripts register every driver with
# unixODBC after the install (`odbcinst -i -d -f <template>`, which counts
# the driver's users) and deregister it before the removal
# (`odbcinst -u -d -n <name>`), so odbcinst.ini ends as it was.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME kestrova-odbc)
set(CPACK_PACKAGE_VENDOR "Kestrova Software")
set(CPACK_PACKAGE_CONTACT "Kestrova Software <odbc@kestrova.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ODBC drivers for Devevoza 9 databases (unixODBC)")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "ODBC 3.x drivers for Devevoza 9 databases, for the unixODBC Driver Manager:\n"
    "kvsql92w and kvsql92a (SQL-92 client, wide and ANSI entry points) and the\n"
    "large-client builds kvlarge91d, kvlarge91c, kvlarge91b, kvlarge91a and\n"
    "kvlarge90b. The drivers are registered in odbcinst.ini on installation.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# The libraries' own dependencies (libodbcinst2, libpq5, the C++ runtime)
# come from dpkg-shlibdeps; the Driver Manager that loads the drivers and the
# odbcinst command the maintainer scripts run are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libodbc2, odbcinst")
set(CPACK_STRIP_FILES OFF)

# The maintainer scripts are written when the package is made, since the
# packaging prefix can be chosen then (cpack -D CPACK_PACKAGING_INSTALL_PREFIX=).
get_property(kv_drivers GLOBAL PROPERTY KV_ODBC_DRIVERS)
set(CPACK_KV_ODBC_DRIVERS "${kv_drivers}")
set(CPACK_KV_DATA_DIR "${KV_DATA_DIR}")
set(CPACK_KV_SCRIPT_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/cmake/PackageScripts.cmake")

include(CPack)
