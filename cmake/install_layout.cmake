# Where an installation puts each piece, and the Debian package made of it (./run package).
# The module goes into a folder of its own under the multiarch library folder, as a broker's
# plug-ins do: PREFIX/lib/<multiarch>/ostrel/ostrel.so. The host library that ostrel-run
# links sits beside it, private to the runner.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(OSTREL_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/ostrel")
else()
  set(OSTREL_INSTALL_LIBDIR "lib/ostrel")
endif()
set(OSTREL_INSTALL_MODULE "${OSTREL_INSTALL_LIBDIR}/ostrel.so")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Who answers for the package: the one place that names them (the control file's Maintainer
# and the changelog's trailer). A packager gives their own with -DOSTREL_MAINTAINER=...
set(OSTREL_MAINTAINER "ostrel maintainers <maintainers@users.noreply.c-seed-1cd65465.example>"
    CACHE STRING "The Debian package's maintainer, \"Name <address>\"")
# The date of this version's changelog entry, moved on with the version.
set(OSTREL_RELEASE_DATE "Fri, 18 Dec 2026 12:00:00 +0000")
set(OSTREL_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${OSTREL_CHANGELOG} @ONLY)
set(OSTREL_COPYRIGHT ${CMAKE_CURRENT_LIST_DIR}/debian/copyright)

set(CPACK_PACKAGE_CONTACT "${OSTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "LDAP lookup node for a message-flow broker, with the ostrel-run batch runner")
# Lines of at most 79 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "OstrelNode is a loadable module for a message-flow broker: for every message
it binds to an LDAP directory, searches it with a base and a filter taken from
the message or from its settings, and sends on a copy of the message with the
entries found.

This package holds the module; ostrel-run, which runs messages in XML or JSON
files through one node on a stand-in broker (to try a configuration, or to run
a batch); and ostrel-directory, a throwaway private directory (with slapd) to
try them against.")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS slapd)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ostrel_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The dependencies (libldap, libxml2, ICU, the C++ runtime) come from the binaries as built,
# through dpkg-shlibdeps; the private host library is found in its own folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_BINARY_DIR}/host")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
include(CPack)
