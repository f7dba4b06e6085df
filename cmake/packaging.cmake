# Binary packages with CPack. From a build tree:
#
#   cpack -G DEB          # waveguide-mesh_<version>_<arch>.deb
#
# The package installs under /usr: the bundles in /usr/lib/lv2/waveguide_mesh.lv2
# and /usr/lib/lv2/waveguide_mesh_drum.lv2 (where Debian's LV2 hosts look),
# the renderer, when it is built, in /usr/bin with its manual page, and the
# licence and the changelog as /usr/share/doc/waveguide-mesh/copyright and
# changelog.gz. Its Depends
# line is worked out by dpkg-shlibdeps (Debian: dpkg-dev) from the programs'
# shared libraries: the plugins need only the C library, the renderer adds
# lilv, libsndfile and libsmf.

# A package must put the bundle where the distribution's hosts look, which an
# absolute LV2_INSTALL_DIR (such as one user's ~/.lv2) would not.
if(IS_ABSOLUTE "${LV2_INSTALL_DIR}" AND NOT WAVEGUIDE_MESH_HOME)
  message(STATUS "Packages: LV2_INSTALL_DIR is absolute (${LV2_INSTALL_DIR}); "
    "a package built from this tree would hold the bundle there, not in /usr/lib/lv2")
endif()

set(WAVEGUIDE_MESH_PACKAGE_NAME "waveguide-mesh")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
  DESTINATION "share/doc/${WAVEGUIDE_MESH_PACKAGE_NAME}"
  RENAME copyright
  COMPONENT doc)

# The changelog (in Debian's format, which lintian reads in a package whose
# version has no Debian revision), compressed as Debian ships it: gzip -n
# stores no name or time stamp, so that the same source makes the same package.
find_program(WAVEGUIDE_MESH_GZIP gzip)
if(WAVEGUIDE_MESH_GZIP)
  set(_changelog "${PROJECT_BINARY_DIR}/changelog.gz")
  add_custom_command(OUTPUT "${_changelog}"
    COMMAND "${WAVEGUIDE_MESH_GZIP}" -9nc "${PROJECT_SOURCE_DIR}/CHANGELOG" > "${_changelog}"
    DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG"
    COMMENT "Compressing the changelog")
  add_custom_target(waveguide-mesh-changelog ALL DEPENDS "${_changelog}")
  install(FILES "${_changelog}" DESTINATION "share/doc/${WAVEGUIDE_MESH_PACKAGE_NAME}" COMPONENT doc)
else()
  install(FILES "${PROJECT_SOURCE_DIR}/CHANGELOG" DESTINATION "share/doc/${WAVEGUIDE_MESH_PACKAGE_NAME}"
    RENAME changelog COMPONENT doc)
endif()

set(CPACK_PACKAGE_NAME "${WAVEGUIDE_MESH_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "pardu.audio")
set(CPACK_PACKAGE_CONTACT "pardu.audio maintainers <maintainers@pardu.audio>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "struck waveguide mesh drum, LV2 plugins played by audio or MIDI")
# Debian wraps nothing: the lines stay under 80 columns as written here.
set(CPACK_PACKAGE_DESCRIPTION
  "A percussive sound source for LV2 hosts. Every rising edge on its trigger
input strikes an 8 by 8 two-dimensional digital waveguide mesh, a small
simulated drum skin; tension sets pitch and decay, row and column choose
where the skin is struck. Waveguide Mesh Drum plays the same skin from MIDI
notes on an instrument track, the notes choosing the strike, the spot or the
pitch. Includes presets for both and waveguide-mesh-render, which plays
strikes through the plugin into a sound file.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Folders as Debian wants them (0755), whatever the umask of the user who
# builds the package (002 for users with a group of their own on Debian 13).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jalv | ardour | carla")

# Read by cpack when it starts. A tree for one user's home (see
# home_install.cmake) makes no package. And the same commit makes the same
# package: the files in it are dated by the last commit (SOURCE_DATE_EPOCH,
# as Debian's reproducible builds set it), unless the caller has set it.
set(_cpack_project "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake")
if(WAVEGUIDE_MESH_HOME)
  file(WRITE "${_cpack_project}" "message(FATAL_ERROR [==[Not making a package: ${WAVEGUIDE_MESH_HOME_REFUSAL}]==])\n")
else()
  # Outside a git checkout (a release archive), the date of the newest
  # changelog entry, as Debian's own packages take it.
  find_package(Git QUIET)
  file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG" _trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" _changelog_date "${_trailer}")
  file(WRITE "${_cpack_project}" "\
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND \"${GIT_EXECUTABLE}\" -C \"${PROJECT_SOURCE_DIR}\" log -1 --format=%ct
    OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0 OR NOT _epoch MATCHES \"^[0-9]+$\")
    execute_process(COMMAND date -d \"${_changelog_date}\" +%s
      OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(_epoch MATCHES \"^[0-9]+$\")
    set(ENV{SOURCE_DATE_EPOCH} \"\${_epoch}\")
  endif()
endif()
")
endif()
set(CPACK_PROJECT_CONFIG_FILE "${_cpack_project}")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb_member_modes.cmake")

include(CPack)
