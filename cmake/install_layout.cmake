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
set(CPACK_PACKAGE_CONTACT "ostrel developers <ostrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "LDAP lookup node for a message-flow broker, with the ostrel-run batch runner")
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
