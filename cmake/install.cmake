# Installs the desktop program with its launcher, icon, file types, software-centre description and manual
# page, and the copyright and changelog files, all under relative GNUInstallDirs destinations, so that
# `cmake --install BUILD --prefix DIR` puts everything below DIR. zomu-tool is a developer tool and is never
# installed. The Debian package (cmake/package.cmake) holds exactly what this installs.
include(GNUInstallDirs)
# Folders that the installation makes are readable by everyone, whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(ZOMU_APP_ID org.zomu.Zomu)
set(ZOMU_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(ZOMU_GENERATED_DIR ${PROJECT_BINARY_DIR}/data)
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)

# Debian keeps manual pages and changelogs compressed with `gzip -9n`: the most compression, and neither the
# file's name nor its time inside, so the bytes depend on the text alone.
find_program(ZOMU_GZIP gzip REQUIRED)
function(zomu_gzip source output)
  get_filename_component(plain ${output} NAME_WLE)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${plain}
                     COMMAND ${ZOMU_GZIP} -9nf ${dir}/${plain}
                     DEPENDS ${source}
                     VERBATIM)
endfunction()
zomu_gzip(${ZOMU_GENERATED_DIR}/zomu.1 ${ZOMU_GENERATED_DIR}/man/zomu.1.gz)
zomu_gzip(${ZOMU_CHANGELOG} ${ZOMU_GENERATED_DIR}/doc/changelog.gz)
# Everything installed that the build makes, for scripts/package.sh to build without the tests.
add_custom_target(zomu_installed ALL
                  DEPENDS ${ZOMU_GENERATED_DIR}/man/zomu.1.gz ${ZOMU_GENERATED_DIR}/doc/changelog.gz)

# The window program is built only with ZOMU_GUI and once its sources exist.
if(TARGET zomu)
  install(TARGETS zomu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Stripping leaves the compiler's .comment and .note sections, which nothing reads; Debian's own
  # packaging tools remove them as well.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zomu\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  install(FILES ${ZOMU_GENERATED_DIR}/man/zomu.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  add_dependencies(zomu_installed zomu)
endif()

install(FILES ${ZOMU_DATA_DIR}/${ZOMU_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZOMU_GENERATED_DIR}/${ZOMU_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Every package in mime/packages shares one folder, so the file carries the application id.
install(FILES ${ZOMU_DATA_DIR}/zomu-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME ${ZOMU_APP_ID}.xml)
install(FILES ${ZOMU_DATA_DIR}/icons/${ZOMU_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${ZOMU_DATA_DIR}/copyright ${ZOMU_GENERATED_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Validates the installed files with the freedesktop tools and checks that the file types are recognised
# by content. It installs this build tree into a temporary prefix, so it needs the build to be complete.
set(ZOMU_EXPECT_PROGRAM no)
if(TARGET zomu)
  set(ZOMU_EXPECT_PROGRAM yes)
endif()
add_test(NAME desktop_integration
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/desktop/validate.sh
                 ${PROJECT_BINARY_DIR} ${ZOMU_DATA_DIR} ${ZOMU_GENERATED_DIR} ${PROJECT_VERSION}
                 ${ZOMU_EXPECT_PROGRAM})
set_tests_properties(desktop_integration PROPERTIES LABELS desktop)

# Builds the Debian package with scripts/package.sh, in a tree of its own below this one, and checks it
# with lintian, apt-get's simulation and dpkg-deb, and the packaged program in Xvfb. It installs nothing.
if(TARGET zomu)
  add_test(NAME desktop_package
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/desktop/check_package.sh ${PROJECT_BINARY_DIR}/package
                   ${PROJECT_VERSION})
  set_tests_properties(desktop_package PROPERTIES LABELS desktop TIMEOUT 1200)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
