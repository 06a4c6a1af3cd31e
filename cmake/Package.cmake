# cpack -G DEB: a Debian package of what cmake --install puts in place, the
# binary stripped, its dependencies from the shared-library scan
# (dpkg-shlibdeps). Configure with -DCMAKE_INSTALL_PREFIX=/usr for it.
set(CPACK_PACKAGE_NAME quillory)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillory developers <quillory@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "back up and restore the security product's configuration objects in a directory server")
set(CPACK_PACKAGE_DESCRIPTION
    "quillory copies the configuration objects of the security product between its LDS directory\n server and a backup file, tests and exports backup files, and lists their units.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GSSAPI binds need the SASL mechanism, which is loaded at run time and so
# is not found by the scan.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsasl2-modules-gssapi-mit")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "krb5-user")
set(CPACK_GENERATOR DEB)
include(CPack)
