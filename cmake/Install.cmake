# What `cmake --install` puts in place and what CPack packs (included by CMakeLists.txt):
#   native build:  bin/TessaryCMD, bin/TessaryInspect, their manual pages, and the Debian
#                  package made by `cpack -G DEB` (lintian-clean);
#   Windows build: a zip (`cpack -G ZIP`) with TessaryCMD.exe, TessaryInspect.exe, the README
#                  and docs/.
include(GNUInstallDirs)

set(TESSARY_PACKAGE_NAME tessarycmd)
if(WIN32)
  install(TARGETS TessaryCMD TessaryInspect RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(DIRECTORY docs/ DESTINATION docs)
else()
  install(TARGETS TessaryCMD TessaryInspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages and the changelog (of a package that is its own upstream) go in compressed,
  # without a timestamp in the gzip header, so that two builds of the same sources give the same
  # package.
  find_program(TESSARY_GZIP gzip)
  # Each entry is SOURCE=INSTALLED-NAME: TessaryInspect's page is kept beside the sources of its
  # commands (cli/examine) under their name.
  set(gzipped)
  set(pages)
  foreach(entry packaging/man/TessaryCMD.1=TessaryCMD.1 packaging/man/examine.1=TessaryInspect.1
                packaging/debian/changelog=changelog)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 source)
    list(GET parts 1 name)
    set(out ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
      COMMAND ${TESSARY_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${source} > ${out}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source})
    list(APPEND gzipped ${out})
    if(name MATCHES "\\.1$")
      list(APPEND pages ${out})
    endif()
  endforeach()
  add_custom_target(tessary_packaging_files ALL DEPENDS ${gzipped})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/debian/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TESSARY_PACKAGE_NAME})
  # The guides the README links, and the JSON Schema of TessaryInspect's --json reports.
  install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TESSARY_PACKAGE_NAME}/docs)
endif()

set(CPACK_PACKAGE_NAME TessaryCMD)
set(CPACK_PACKAGE_VENDOR "Tessary")
set(CPACK_PACKAGE_CONTACT "TessaryCMD developers <tessarycmd@tessary.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.tessary.example/tessarycmd")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Authenticode signing of Windows programs and libraries")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME ${TESSARY_PACKAGE_NAME})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The synopsis is the summary above; CPack indents these lines and marks the empty one.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"TessaryCMD signs Windows PE files (.exe, .dll) in place with an Authenticode
signature made with SHA-256, using a code-signing certificate and its private
key from a PFX (PKCS#12) file, and has the signature timestamped by an
RFC 3161 timestamp server over HTTP.

TessaryInspect shows what the signing engine sees in a file: the PE checksum,
the image digest, the contents of a PFX file and the signatures of a signed
file.")
endif()
include(CPack)
