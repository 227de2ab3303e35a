# The application shell: command line, settings, replay and record, window and launch wiring.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(demo_dir ${CMAKE_CURRENT_SOURCE_DIR}/DemoArcade)
set(demo_resources ${CMAKE_CURRENT_BINARY_DIR}/DemoArcadeResources.c)
add_custom_command(
  OUTPUT ${demo_resources}
  COMMAND ${GLIB_COMPILE_RESOURCES} --target=${demo_resources} --sourcedir=${demo_dir} --generate-source
          ${demo_dir}/demo.gresource.xml
  DEPENDS ${demo_dir}/demo.gresource.xml ${demo_dir}/index.html ${demo_dir}/demo.css ${demo_dir}/demo.js
  VERBATIM)

add_library(KelvoraShell STATIC
  CommandLine.cpp
  ReplayScript.cpp
  Settings.cpp
  StickRecorder.cpp
  ArcadeWindow.cpp
  ${demo_resources})
target_include_directories(KelvoraShell PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
target_link_libraries(KelvoraShell PUBLIC KelvoraVeredeDazezur CorvaneUSB PkgConfig::WEBKIT)
# The generated resource file is C and not ours to keep warning-free.
set_source_files_properties(${demo_resources} PROPERTIES COMPILE_OPTIONS "-w")
