# A build tree configured to install into one user's home (what
# tools/setup.sh makes: CMAKE_INSTALL_PREFIX ~/.local, LV2_INSTALL_DIR ~/.lv2)
# must not become a package or a system install by mistake: its bundles would
# land in /home/USER/.lv2 inside the package or under the other prefix.
# `cmake --install` with a prefix outside that home, or into a DESTDIR, and
# cpack stop with what to do instead. Included before any install rule, so
# that it runs first.

set(WAVEGUIDE_MESH_HOME "")
set(_home "$ENV{HOME}")
if(_home AND NOT _home STREQUAL "/")
  string(REGEX REPLACE "/+$" "" _home "${_home}")
  foreach(_path "${LV2_INSTALL_DIR}" "${CMAKE_INSTALL_PREFIX}")
    if(IS_ABSOLUTE "${_path}")
      string(FIND "${_path}/" "${_home}/" _at)
      if(_at EQUAL 0)
        set(WAVEGUIDE_MESH_HOME "${_home}")
      endif()
    endif()
  endforeach()
endif()

if(WAVEGUIDE_MESH_HOME)
  set(_fresh_tree
    "configure a fresh build tree for packaging or a system install, and leave this one to tools/setup.sh:\n"
    "  cmake -S ${PROJECT_SOURCE_DIR} -B build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF")
  string(CONCAT WAVEGUIDE_MESH_HOME_REFUSAL
    "This build tree installs into ${WAVEGUIDE_MESH_HOME} "
    "(CMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}, LV2_INSTALL_DIR=${LV2_INSTALL_DIR}): "
    ${_fresh_tree})
  message(STATUS "Installs into ${WAVEGUIDE_MESH_HOME} only; packages and system installs need a tree of their own")
  set(_check [=[
    string(FIND "${CMAKE_INSTALL_PREFIX}/" "@WAVEGUIDE_MESH_HOME@/" _at)
    if(NOT _at EQUAL 0 OR NOT "$ENV{DESTDIR}" STREQUAL "")
      message(FATAL_ERROR "Not installing into $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}. @WAVEGUIDE_MESH_HOME_REFUSAL@")
    endif()
  ]=])
  string(CONFIGURE "${_check}" _check @ONLY)
  foreach(_component Unspecified renderer doc)
    install(CODE "${_check}" COMPONENT ${_component})
  endforeach()
endif()
