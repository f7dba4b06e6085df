# Run by cpack after it has made a package (CPACK_POST_BUILD_SCRIPTS): the
# members of a .deb (an ar archive: debian-binary, control.tar.*,
# data.tar.*) get mode 100644, as dpkg-deb gives them, instead of the mode
# cpack's own files had under the builder's umask; otherwise builders with
# umask 002 and 022 would make packages that differ in those bytes.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${_deb}" _size)
  file(READ "${_deb}" _magic LIMIT 8)
  if(NOT _magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${_deb} is not an ar archive")
  endif()
  # Each member: a 60-byte header (mode at byte 40, size at byte 48, both
  # space-padded text), then its data, padded to an even length.
  set(_at 8)
  while(_at LESS _size)
    file(READ "${_deb}" _header OFFSET ${_at} LIMIT 60)
    string(SUBSTRING "${_header}" 48 10 _length)
    string(STRIP "${_length}" _length)
    math(EXPR _mode_at "${_at} + 40")
    execute_process(COMMAND sh -c "printf '100644  ' | dd of='${_deb}' bs=1 seek=${_mode_at} conv=notrunc status=none"
      RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "cannot set the member modes in ${_deb}")
    endif()
    math(EXPR _at "${_at} + 60 + ${_length} + ${_length} % 2")
  endwhile()
endforeach()
