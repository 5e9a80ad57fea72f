# Run by cpack after it wrote the package (CPACK_POST_BUILD_SCRIPTS). CPack adds
# postinst and postrm scripts that run ldconfig whenever a shared object lies
# under /usr/lib, but the audio module there is private (loaded by path, not
# found by the linker), so the package is rebuilt without them.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} body)
      string(REGEX REPLACE "#[^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n[ \t]*ldconfig\n[ \t]*fi\n|[ \t\n]" "" rest "${body}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${script} does more than run ldconfig:\n${body}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
