# One LV2 plugin's shared object and its bundle, the same way for each plugin:
#
#   waveguide_mesh_lv2_module(<target>
#     OUTPUT_NAME <name of the shared object, without suffix>
#     BUNDLE <bundle folder, such as waveguide_mesh.lv2>
#     BUNDLE_DIR <the build-tree bundle>
#     DEFINITIONS <compile definitions, such as the URI>
#     SOURCES <entry points> LINK <libraries>
#     TURTLE <files of bundle/, each configured from <file>.in>)
#
# The shared object exports lv2_descriptor and nothing else
# (lv2_exports.map), needs nothing at run time but the C library, and
# compiles mesh arithmetic without contraction. The Turtle files are
# configured with the caller's variables, into the build-tree bundle beside
# the shared object, and both are installed in LV2_INSTALL_DIR/<bundle>.
set(WAVEGUIDE_MESH_LV2_EXPORTS "${CMAKE_CURRENT_LIST_DIR}/lv2_exports.map")

function(waveguide_mesh_lv2_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME;BUNDLE;BUNDLE_DIR" "DEFINITIONS;SOURCES;LINK;TURTLE")
  add_library(${target} MODULE ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE
    ${arg_LINK} waveguide_mesh_lv2_headers waveguide_mesh_exact_float waveguide_mesh_warnings)
  target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${arg_OUTPUT_NAME}
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${arg_BUNDLE_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Linking with the C driver keeps libstdc++ out; nothing in a plugin uses it.
    LINKER_LANGUAGE C
    LINK_DEPENDS "${WAVEGUIDE_MESH_LV2_EXPORTS}")
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${WAVEGUIDE_MESH_LV2_EXPORTS}"
    "LINKER:--as-needed"
    -static-libgcc)
  # Every symbol must resolve at link time, except under the sanitizers, whose
  # runtimes live in the host executable.
  if(NOT WAVEGUIDE_MESH_SANITIZE)
    target_link_options(${target} PRIVATE "LINKER:-z,defs")
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION "${LV2_INSTALL_DIR}/${arg_BUNDLE}")

  # lv2:minorVersion and lv2:microVersion, the same for both plugins.
  set(WAVEGUIDE_MESH_MINOR_VERSION ${PROJECT_VERSION_MINOR})
  set(WAVEGUIDE_MESH_MICRO_VERSION ${PROJECT_VERSION_PATCH})
  foreach(ttl IN LISTS arg_TURTLE)
    configure_file(bundle/${ttl}.in "${arg_BUNDLE_DIR}/${ttl}" @ONLY)
    install(FILES "${arg_BUNDLE_DIR}/${ttl}" DESTINATION "${LV2_INSTALL_DIR}/${arg_BUNDLE}")
  endforeach()
endfunction()
