# The Debian package: cpack -G DEB in the build folder makes
# zpt_<version>_<arch>.deb from what `cmake --install` installs.

# Debian wants man pages and the change log compressed, reproducibly.
function(zpt_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
set(zpt_packaged ${CMAKE_BINARY_DIR}/packaged)
file(MAKE_DIRECTORY ${zpt_packaged})
zpt_gzip(${PROJECT_SOURCE_DIR}/man/zpt.1 ${zpt_packaged}/zpt.1.gz)
zpt_gzip(${PROJECT_SOURCE_DIR}/man/zpt-spu.1 ${zpt_packaged}/zpt-spu.1.gz)
zpt_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${zpt_packaged}/changelog.gz)
add_custom_target(zpt_packaged_docs ALL DEPENDS
  ${zpt_packaged}/zpt.1.gz ${zpt_packaged}/zpt-spu.1.gz ${zpt_packaged}/changelog.gz)

install(FILES ${zpt_packaged}/zpt.1.gz ${zpt_packaged}/zpt-spu.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${zpt_packaged}/changelog.gz packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zpt)
# bash-completion loads a command's completion by the command's name.
install(FILES completion/zpt.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zpt)

set(ZPT_PACKAGE_MAINTAINER "ZPT developers <zpt@example.org>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zpt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZPT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builder of self-installing binary patches")
# CPack indents the long description and marks its empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "zpt compares an old and a new release of files or whole folder trees and
writes a patch: one executable file that carries the installer and the
changes. Run in a folder, the patch rebuilds each new file from the old
one, keeps a backup copy, sets the stored modification time and checks
every file by CRC-32; a failure or a kill never leaves a damaged file.

The installer image each patch carries is linked statically, so that a
patch starts on any Linux of its architecture.")
include(CPack)
