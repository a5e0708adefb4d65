# The Debian package, made by CPack (`cpack` in a build tree, or the
# `package` target): the programs, their manual pages, bash completion and
# the systemd user units, nothing else.
# Its dependencies are a Chromium-family browser, which both programs start,
# and the shared libraries the programs link, which dpkg-shlibdeps (dpkg-dev)
# reads from the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relaymoor-tools)
set(CPACK_PACKAGE_VENDOR "relaymoor")
set(CPACK_PACKAGE_CONTACT "Seed c203a308 maintainers <maintainers@users.noreply.c-seed-c203a308.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign-in and page survey tools for the Gemini web relay")
set(CPACK_PACKAGE_DESCRIPTION
  "signport saves a Gemini web sign-in, made by hand in a Chromium window,\n\
into the relay's account pool on disk. pagesurvey opens the Gemini web app\n\
with a saved session and lists the page elements the relay's automation\n\
looks for. signport-status reports which saved sessions hold a sign-in.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# One package of both install components: the default one ("Unspecified",
# whatever an install() names no component for), which a plain
# `cmake --install` installs, and the Debian-only files, which it leaves out.
# An install() into any other component would be left out of the package;
# scripts/test-package's list of files tells.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified ${RELAYMOOR_DEB_COMPONENT})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium | google-chrome-stable | chromium-browser")
# bash loads the installed completion (share/bash-completion) only through
# bash-completion's own loader.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
