# Read by cpack before it packs. A Debian package installs below /usr, never
# below /usr/local, and its manual page names the paths the tree was
# configured for, so the prefix is checked rather than changed here.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR
          "The package installs below /usr, but this tree was configured for "
          "${CPACK_PACKAGING_INSTALL_PREFIX}: configure it with -DCMAKE_INSTALL_PREFIX=/usr")
endif()
# The copyright file and change log a Debian package must carry are
# installed only when the tree was configured for the package.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_TARNWICK_DEBIAN_PACKAGE)
  message(FATAL_ERROR
          "The package needs its copyright file and change log: configure the tree "
          "with -DTARNWICK_DEBIAN_PACKAGE=ON")
endif()
