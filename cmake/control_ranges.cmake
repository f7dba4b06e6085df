# The controls both plugins share, with one range each: written into both
# Turtle files, and held to both built bundles by the data.control_ranges
# test.
set(WAVEGUIDE_MESH_TENSION_DEFAULT 0.1)
set(WAVEGUIDE_MESH_TENSION_MINIMUM 0.005)
set(WAVEGUIDE_MESH_TENSION_MAXIMUM 0.43)
set(WAVEGUIDE_MESH_EXCITE_ROW_DEFAULT 3)
set(WAVEGUIDE_MESH_EXCITE_ROW_MINIMUM 0)
set(WAVEGUIDE_MESH_EXCITE_ROW_MAXIMUM 7)
set(WAVEGUIDE_MESH_EXCITE_COLUMN_DEFAULT 3)
set(WAVEGUIDE_MESH_EXCITE_COLUMN_MINIMUM 0)
set(WAVEGUIDE_MESH_EXCITE_COLUMN_MAXIMUM 7)
# "symbol default minimum maximum", one control to an entry, for the test.
set(WAVEGUIDE_MESH_SHARED_CONTROLS)
foreach(_control tension excite_row excite_column)
  string(TOUPPER "${_control}" _name)
  list(APPEND WAVEGUIDE_MESH_SHARED_CONTROLS "${_control} ${WAVEGUIDE_MESH_${_name}_DEFAULT} \
${WAVEGUIDE_MESH_${_name}_MINIMUM} ${WAVEGUIDE_MESH_${_name}_MAXIMUM}")
endforeach()
