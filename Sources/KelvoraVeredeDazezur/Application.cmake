# The application shell: command line, settings, replay and record, window and launch wiring.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(demo_dir ${CMAKE_CURRENT_SOURCE_DIR}/DemoArcade)
set(demo_resources ${CMAKE_CURRENT_BINARY_DIR}/DemoArcadeResources.c)
add_custom_command(
  OUTPUT ${demo_resources}
  COMMAND ${GLIB_COMPILE_RESOURCES} --target=${demo_resources} --sourcedir=${demo_dir} --generate-source
          --c-name kelvora_demo --manual-register
          ${demo_dir}/demo.gresource.xml
  DEPENDS ${demo_dir}/demo.gresource.xml ${demo_dir}/index.html ${demo_dir}/demo.css ${demo_dir}/demo.js
  VERBATIM)

# libepoxy, which GTK itself draws with, reads the GL renderer's name for the rendering choice.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
# Xlib and the Wayland client library, to notice the display going away.
pkg_check_modules(DISPLAY_CLIENTS REQUIRED IMPORTED_TARGET x11 wayland-client)

add_library(KelvoraShell STATIC
  CommandLine.cpp
  RenderingChoice.cpp
  DesktopKeyRepeat.cpp
  RenderingPolicy.cpp
  ReplayScript.cpp
  ReplayFile.cpp
  Settings.cpp
  SettingsFile.cpp
  SettingsKeyMaps.cpp
  SettingsLines.cpp
  StickRecorder.cpp
  ReplayDriver.cpp
  ErrorPage.cpp
  ArcadeWindow.cpp
  ArcadeWindowMenus.cpp
  StickControlsWindow.cpp
  RunningInstance.cpp
  ArcadeApplication.cpp
  DisplayLoss.cpp
  ${demo_resources})
target_include_directories(KelvoraShell PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
target_link_libraries(KelvoraShell PUBLIC KelvoraVeredeDazezur CorvaneUSB CorvaneUSBLibusb PkgConfig::WEBKIT)
target_link_libraries(KelvoraShell PRIVATE PkgConfig::EPOXY PkgConfig::DISPLAY_CLIENTS)
set_source_files_properties(ArcadeApplication.cpp PROPERTIES COMPILE_DEFINITIONS "KELVORA_VERSION=\"${PROJECT_VERSION}\"")
# The generated resource file is C and not ours to keep warning-free.
set_source_files_properties(${demo_resources} PROPERTIES COMPILE_OPTIONS "-w")

add_executable(kelvora-arcade main.cpp)
target_link_libraries(kelvora-arcade PRIVATE KelvoraShell)

include(GNUInstallDirs)
install(TARGETS kelvora-arcade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/org.kelvora.Arcade.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/org.kelvora.Arcade.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Relative to the install prefix. udev reads /usr/lib/udev/rules.d (a prefix of /usr) and
# /etc/udev/rules.d; with another prefix, copy the rule there (the README says how).
set(KELVORA_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule goes")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/70-kelvora-arcade.rules DESTINATION ${KELVORA_UDEV_RULES_DIR})
