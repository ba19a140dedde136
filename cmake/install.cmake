# Installation and the Debian package. Everything goes where GNUInstallDirs
# says, relative to the prefix, so the same rules serve "cmake --install"
# under any prefix and the package under /usr:
#   bin/tarnwick                                 the program
#   share/tarnwick/ReadMe.txt                    its help file ("-help" finds it from bin/)
#   share/man/man1/tarnwick.1.gz                 the manual page, compressed as Debian asks
#   share/bash-completion/completions/tarnwick   completion of command words, files and stored names
# and, only with TARNWICK_DEBIAN_PACKAGE (the package build turns it on),
#   share/doc/tarnwick/copyright                 the licence, in the machine-readable format
#   share/doc/tarnwick/changelog.Debian.gz       the package's change log
# Those two are Debian's own files: under /usr/local or ~/.local they would
# clash with what a distribution's tooling puts there.
# The manual page names files by their installed paths, so it is made for the
# prefix given when configuring: configure with the prefix you install to.
option(TARNWICK_DEBIAN_PACKAGE
       "Install the Debian package's copyright file and change log (for cpack -G DEB)" OFF)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/ReadMe.txt DESTINATION ${TARNWICK_INSTALL_HELPDIR})

# A path as roff text: backslashes and hyphens escaped.
function(tarnwick_roff_path variable path)
  string(REPLACE "\\" "\\e" path "${path}")
  string(REPLACE "-" "\\-" path "${path}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()
tarnwick_roff_path(TARNWICK_MAN_HELP_FILE
                   "${CMAKE_INSTALL_FULL_DATADIR}/tarnwick/ReadMe.txt")
if(TARNWICK_DEBIAN_PACKAGE)
  tarnwick_roff_path(copyright_file "${CMAKE_INSTALL_FULL_DOCDIR}/copyright")
  set(TARNWICK_MAN_LICENCE_REFERENCE ".IR ${copyright_file} .")
else()
  set(TARNWICK_MAN_LICENCE_REFERENCE "the file\n.B LICENSE\nthat comes with the source.")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/tarnwick.1.in
               ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1 @ONLY)

# gzip -n leaves out the name and time stamp, so the compressed files are the
# same on every build.
find_program(TARNWICK_GZIP gzip REQUIRED)
function(tarnwick_compressed target source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${TARNWICK_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

set(tarnwick_man_page ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1.gz)
tarnwick_compressed(tarnwick_man_page ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1 ${tarnwick_man_page})
install(FILES ${tarnwick_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarnwick)

# The change log as packaged: the maintainer given to the package build
# (below) signs the entries the placeholder signs in the source.
function(tarnwick_packaged_changelog output)
  set(source ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\n -- ${CPACK_PACKAGE_CONTACT}  " "\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  "
                 text "${text}")
  # Written only when it changed, so that an unchanged log is not packed again.
  file(WRITE ${output}.new "${text}")
  configure_file(${output}.new ${output} COPYONLY)
endfunction()

# Debian policy: the copyright file uncompressed, the change log compressed.
function(tarnwick_install_debian_files)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
  tarnwick_packaged_changelog(${changelog})
  tarnwick_compressed(tarnwick_changelog ${changelog} ${changelog}.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()

if(TARNWICK_BUILD_TESTS)
  # The completion, driven with the words bash gives it at each position.
  add_test(NAME bash_completion
           COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/completion-test.sh $<TARGET_FILE:tarnwick>
                   ${PROJECT_SOURCE_DIR}/packaging/tarnwick.bash-completion)
endif()

# "cpack -G DEB" in a tree configured with -DCMAKE_INSTALL_PREFIX=/usr makes
# tarnwick_<version>-<release>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarnwick Project")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <developers@tarnwick.invalid>")
# A placeholder: whoever builds the package for a distribution names
# themselves with -DCPACK_DEBIAN_PACKAGE_MAINTAINER="Name <address>".
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console file archiver with a static Huffman code per file")
# Lines of the extended description stay within 80 columns, as the control
# file format expects.
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnwick adds files to an archive, lists, tests and extracts them, and\n\
removes entries again. Every stored file is compressed with its own static\n\
Huffman code and carries a 32-bit check value that -test and -extract verify.")
# The package holds what "cmake --install" puts below the configured prefix,
# so the manual page's paths are the package's.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-checks.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision, matching the top entry of packaging/changelog.Debian.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies (libc6, libstdc++6, ...) are read from the binary itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Read by packaging/cpack-checks.cmake, which refuses a package without them.
set(CPACK_TARNWICK_DEBIAN_PACKAGE ${TARNWICK_DEBIAN_PACKAGE})
if(TARNWICK_DEBIAN_PACKAGE)
  tarnwick_install_debian_files()
endif()
# The second program of the package and its own files:
#   bin/tarnwick-salvage                                 recovers a damaged archive
#   share/man/man1/tarnwick-salvage.1.gz                 its manual page
#   share/bash-completion/completions/tarnwick-salvage   completion of its options
install(TARGETS tarnwick-salvage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/tarnwick-salvage.1.in
               ${CMAKE_CURRENT_BINARY_DIR}/tarnwick-salvage.1 @ONLY)
set(tarnwick_salvage_man_page ${CMAKE_CURRENT_BINARY_DIR}/tarnwick-salvage.1.gz)
tarnwick_compressed(tarnwick_salvage_man_page ${CMAKE_CURRENT_BINARY_DIR}/tarnwick-salvage.1
                    ${tarnwick_salvage_man_page})
install(FILES ${tarnwick_salvage_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick-salvage.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarnwick-salvage)
string(APPEND CPACK_PACKAGE_DESCRIPTION "\n\
tarnwick-salvage writes the intact entries of a damaged archive to a new one.")
if(TARNWICK_BUILD_TESTS)
  add_test(NAME bash_completion_salvage
           COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/salvage-completion-test.sh
                   ${PROJECT_SOURCE_DIR}/packaging/tarnwick-salvage.bash-completion)
endif()

include(CPack)
