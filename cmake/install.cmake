# Installation and the Debian package. Everything goes where GNUInstallDirs
# says, relative to the prefix, so the same rules serve
# "cmake --install --prefix ANYWHERE" and the package under /usr:
#   bin/tarnwick                                 the program
#   share/tarnwick/ReadMe.txt                    its help file ("-help" finds it from bin/)
#   share/man/man1/tarnwick.1.gz                 the manual page, compressed as Debian asks
#   share/bash-completion/completions/tarnwick   completion of command and key words

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/ReadMe.txt DESTINATION ${TARNWICK_INSTALL_HELPDIR})

# gzip -n leaves out the name and time stamp, so the compressed page is the
# same on every build.
find_program(TARNWICK_GZIP gzip REQUIRED)
set(tarnwick_man_page ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1.gz)
add_custom_command(
  OUTPUT ${tarnwick_man_page}
  COMMAND ${TARNWICK_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/tarnwick.1 > ${tarnwick_man_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/tarnwick.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(tarnwick_man_page ALL DEPENDS ${tarnwick_man_page})
install(FILES ${tarnwick_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarnwick)

# "cpack -G DEB" in the build tree makes tarnwick_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnwick Project")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <developers@tarnwick.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console file archiver with a static Huffman code per file")
# Lines of the extended description stay within 80 columns, as the control
# file format expects.
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwick adds files to an archive, lists, tests and extracts them, and\n\
removes entries again. Every stored file is compressed with its own static\n\
Huffman code and carries a 32-bit check value that -test and -extract verify.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies (libc6, libstdc++6, ...) are read from the binary itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
