# The Debian package, built by CPack (`make deb`): one package holding the
# tool, its man page, the shared and static libraries, the header and the
# pkg-config and CMake files.
#
# Dependencies: dpkg-shlibdeps derives those of the ELF files from what they
# link (libc, and for the library libstdc++, libre2, libutf8proc and
# libcrypto). libcurl and libcrypto are opened with dlopen by the Parameter
# Store client, which dpkg-shlibdeps cannot see, so the package names their
# packages itself: libcurl4 (libcurl.so.4, the OpenSSL flavour) and libssl3
# (libcrypto.so.3), the latter also found by dpkg-shlibdeps in the library.

# The Debian copyright file, machine-readable, from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE bc_license)
string(REGEX REPLACE "\n$" "" bc_license "${bc_license}")
string(REGEX REPLACE "\n\n" "\n.\n" bc_license "${bc_license}")
string(REGEX REPLACE "\n" "\n " bc_license "${bc_license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" bc_holder "${bc_license}")
set(bc_holder "${CMAKE_MATCH_1}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: bc-query-id

Files: *
Copyright: ${bc_holder}
License: MIT
 ${bc_license}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
execute_process(
  COMMAND ${GZIP_EXECUTABLE} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright
              ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bc-query-id)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brindlecove maintainers <maintainers@brindlecove.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stable identifiers of database queries")
set(CPACK_PACKAGE_DESCRIPTION
"bc-query-id reads SQL (MySQL, PostgreSQL, SQL Server) or Redis queries
from standard input and prints for each a 64-bit identifier of its
normalised digest, so that a log of queries can be grouped by query.
.
The package also holds libbcqueryid, a C library that computes the same
digests and identifiers inside other programs, with its header and its
pkg-config and CMake files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
# The loader's cache is refreshed through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
include(CPack)
