# Read by cpack for each package it makes.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_MOXA_DEBIAN_PACKAGE)
  message(FATAL_ERROR "This build is not configured for the Debian package: configure a build "
                      "folder of its own with -DMOXA_DEBIAN_PACKAGE=ON and run cpack there.")
endif()
