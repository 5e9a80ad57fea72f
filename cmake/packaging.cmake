# Debian package: `cpack` in a build directory (configured with the release
# preset) writes sounds-setting_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sounds-setting)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sounds Setting developers")
set(CPACK_PACKAGE_CONTACT "Sounds Setting developers <sounds-setting@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor for a table of 20 sound slots with preview")
# The Description's first line is the summary above; this is the body.
set(CPACK_PACKAGE_DESCRIPTION
  "Sounds Setting keeps the table of 20 sound slots that a sound-playing
program reads from suoni.MDB in the working directory: for each slot a
description, the path of a wave or MIDI file and its type. Files are
picked in a drive, directory and file dialog, and a sound can be
previewed until it is stopped. suoni-init creates an empty table.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# Libraries come from dpkg-shlibdeps (package dpkg-dev). What the binaries
# load by name at run time it cannot see: the General MIDI soundfont that MIDI
# previews are synthesised with (the small one, or any other that gives the
# system its default-GM.sf2, FluidR3 for one), and the metric twin of the
# fonts the file dialog asks for. The X11 platform plugin ships in
# libqt6gui6, which shlibdeps already finds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "timgm6mb-soundfont | sf2-soundfont-gm, fonts-liberation2, libmdb3")
# Qt's own texts (context menus, standard buttons) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-no-ldconfig.cmake)

include(CPack)
