# Installs the desktop program with its launcher, icon, file types and software-centre description, all
# under relative GNUInstallDirs destinations, so that `cmake --install BUILD --prefix DIR` puts everything
# below DIR. zomu-tool is a developer tool and is never installed.
include(GNUInstallDirs)

set(ZOMU_APP_ID org.zomu.Zomu)
set(ZOMU_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

# The window program is built only with ZOMU_GUI and once its sources exist.
if(TARGET zomu)
  install(TARGETS zomu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${ZOMU_DATA_DIR}/${ZOMU_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZOMU_DATA_DIR}/${ZOMU_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Every package in mime/packages shares one folder, so the file carries the application id.
install(FILES ${ZOMU_DATA_DIR}/zomu-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME ${ZOMU_APP_ID}.xml)
install(FILES ${ZOMU_DATA_DIR}/icons/${ZOMU_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Validates the installed files with the freedesktop tools and checks that the file types are recognised
# by content. It installs this build tree into a temporary prefix, so it needs the build to be complete.
set(ZOMU_EXPECT_PROGRAM no)
if(TARGET zomu)
  set(ZOMU_EXPECT_PROGRAM yes)
endif()
add_test(NAME desktop_integration
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/desktop/validate.sh
                 ${PROJECT_BINARY_DIR} ${ZOMU_DATA_DIR} ${ZOMU_EXPECT_PROGRAM})
set_tests_properties(desktop_integration PROPERTIES LABELS desktop)
