# The Debian package of the program (cpack -G DEB in the build folder; scripts/package does it).
# It holds what `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nolvar-sync)
set(CPACK_PACKAGE_VENDOR NOLVAR)
set(CPACK_PACKAGE_CONTACT "NOLVAR Sync Client <sync-client@nolvar.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sync Client: keeps a local folder in step with the NOLVAR cloud")
# The extended description below the summary: one paragraph, wrapped for dpkg (CPack puts the
# summary first and indents each line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A tray application and a command line that sign in to the NOLVAR cloud
service, download the new versions of a team's project files into a local
folder, one sub-folder per project and version, and keep a history of every
stored version. Which projects and versions are kept (all, the newest N, or
those after a date) is chosen in the History window or on the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the platform plugins, the SVG icon engine
# and a Secret Service for the password.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
# Installing and packaging take what is built; scripts/package builds the program first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
include(CPack)
