# The Debian package (CPack's DEB generator): `make package` builds it from a
# build of its own. The libraries it needs come from the built programs
# (dpkg-shlibdeps); what they read as data is named here.
set(NIMBRA_PACKAGE_MAINTAINER "Nimbra Services Maintainers <maintainers@nimbra-services.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimbra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${NIMBRA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal web server with a Chinese administration console")
set(CPACK_PACKAGE_DESCRIPTION [[
Nimbra Services serves a web site from a folder of the user's: static
files with media types and byte ranges, programs registered per file type
(extension drivers, among them a built-in CGI driver), optional HTTP Basic
authentication, optional zeroing of known byte signatures in uploads and
answers, and an access diary. A Qt console, in Chinese, starts and stops
the site, sets it up and keeps its accounts and drivers; it hides in the
notification area. Each user's site, settings and diary live in the
user's own folders.]])
# The package's prefix, whatever prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# media-types: /etc/mime.types, the media types of files the store does not
# name. The fonts: the console's Song-style menu face and a CJK face for the
# rest; xdg-utils opens the help pages and the diary in the user's programs;
# Qt's translations put Qt's own buttons and dialogs in Chinese; setcap
# (libcap2-bin) gives the programs port 80, as the manual page says.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "media-types")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-arphic-uming, fonts-wqy-microhei, xdg-utils, qt6-translations-l10n, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
