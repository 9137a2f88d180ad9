# The desktop program `zomu`: an SDL2 window with an OpenGL 3 context, the screens drawn with Dear ImGui.
# Fonts and the welcome page's picture are compiled into the program.

pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(XLIB REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

set(ZOMU_FONT_DIR /usr/share/fonts/truetype/dejavu)
set(ZOMU_EMBEDDED_FILES
  ${ZOMU_FONT_DIR}/DejaVuSansMono.ttf
  ${ZOMU_FONT_DIR}/DejaVuSans.ttf
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/portrait.jpg)
foreach(file IN LISTS ZOMU_EMBEDDED_FILES)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing ${file} (run scripts/setup.sh)")
  endif()
endforeach()
list(GET ZOMU_EMBEDDED_FILES 0 ZOMU_FONT_MONO_FILE)
list(GET ZOMU_EMBEDDED_FILES 1 ZOMU_FONT_BODY_FILE)
list(GET ZOMU_EMBEDDED_FILES 2 ZOMU_PORTRAIT_FILE)

add_executable(zomu
  ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp
  ${ZOMU_LIB_DIR}/ui/embedded.cpp
  ${ZOMU_LIB_DIR}/ui/glyphs.cpp
  ${ZOMU_LIB_DIR}/ui/main_screen.cpp
  ${ZOMU_LIB_DIR}/ui/options.cpp
  ${ZOMU_LIB_DIR}/ui/platform.cpp
  ${ZOMU_LIB_DIR}/ui/results.cpp
  ${ZOMU_LIB_DIR}/ui/shell.cpp
  ${ZOMU_LIB_DIR}/ui/theme.cpp
  ${ZOMU_LIB_DIR}/ui/welcome.cpp
  ${ZOMU_LIB_DIR}/ui/widgets.cpp)
target_include_directories(zomu PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/lib/ui)
target_include_directories(zomu SYSTEM PRIVATE /usr/include/imgui/backends)
target_link_libraries(zomu PRIVATE
  zomu_app PkgConfig::IMGUI PkgConfig::SDL2 PkgConfig::TURBOJPEG PkgConfig::XLIB PkgConfig::FONTCONFIG OpenGL::GL)

# The assembler reads these files through .incbin; the compiler's dependency scan does not see them.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/lib/ui/embedded.cpp PROPERTIES
  OBJECT_DEPENDS "${ZOMU_EMBEDDED_FILES}"
  COMPILE_DEFINITIONS "ZOMU_FONT_MONO_FILE=\"${ZOMU_FONT_MONO_FILE}\";ZOMU_FONT_BODY_FILE=\"${ZOMU_FONT_BODY_FILE}\";ZOMU_PORTRAIT_FILE=\"${ZOMU_PORTRAIT_FILE}\"")
