# What a Linux desktop installs beside the binary, its extension, desktop entry, SVG icon and udev rule
# (installed by their own folders): the AppStream metainfo, the man page, PNG icons made from the SVG,
# the licence; and the Debian package of it all, made by CPack (scripts/package).
include(GNUInstallDirs)

option(KELVORA_PACKAGE "Fail unless everything the Debian package holds can be built (needs scdoc and rsvg-convert)" OFF)
set(kelvora_tools_needed "")
if(KELVORA_PACKAGE)
  set(kelvora_tools_needed REQUIRED)
endif()

set(kelvora_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(kelvora_generated ${CMAKE_BINARY_DIR}/packaging)
set(kelvora_docdir ${CMAKE_INSTALL_DATADIR}/doc/kelvora-arcade)

install(FILES ${kelvora_packaging}/metainfo/org.kelvora.Arcade.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian's places for the licence and the changelog, which other systems read there as well.
find_program(KELVORA_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${kelvora_generated}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvora_generated}
  COMMAND sh -c "gzip -9nc < \"$0\" > \"$1\"" ${kelvora_packaging}/debian/changelog ${kelvora_generated}/changelog.gz
  DEPENDS ${kelvora_packaging}/debian/changelog
  VERBATIM)
add_custom_target(kelvora-changelog ALL DEPENDS ${kelvora_generated}/changelog.gz)
install(FILES ${kelvora_packaging}/debian/copyright ${kelvora_generated}/changelog.gz DESTINATION ${kelvora_docdir})

# kelvora-arcade(1), from its scdoc source.
find_program(KELVORA_SCDOC scdoc ${kelvora_tools_needed})
if(KELVORA_SCDOC)
  set(kelvora_man_source ${kelvora_packaging}/man/kelvora-arcade.1.scd)
  set(kelvora_man ${kelvora_generated}/kelvora-arcade.1.gz)
  add_custom_command(
    OUTPUT ${kelvora_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvora_generated}
    COMMAND sh -c "\"$0\" < \"$1\" | gzip -9n > \"$2\"" ${KELVORA_SCDOC} ${kelvora_man_source} ${kelvora_man}
    DEPENDS ${kelvora_man_source}
    VERBATIM)
  add_custom_target(kelvora-man-page ALL DEPENDS ${kelvora_man})
  install(FILES ${kelvora_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "scdoc not found: the man page is not built (apt install scdoc)")
endif()

# The sizes desktops and software centres look for, beside the scalable SVG.
find_program(KELVORA_RSVG_CONVERT rsvg-convert ${kelvora_tools_needed})
if(KELVORA_RSVG_CONVERT)
  set(kelvora_svg ${kelvora_packaging}/desktop/org.kelvora.Arcade.svg)
  set(kelvora_pngs "")
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${kelvora_generated}/icons/${size}x${size}/org.kelvora.Arcade.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvora_generated}/icons/${size}x${size}
      COMMAND ${KELVORA_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${kelvora_svg}
      DEPENDS ${kelvora_svg}
      VERBATIM)
    list(APPEND kelvora_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(kelvora-icons ALL DEPENDS ${kelvora_pngs})
else()
  message(STATUS "rsvg-convert not found: only the SVG icon is installed (apt install librsvg2-bin)")
endif()

# The Debian package: cpack -G DEB in the build folder; its dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvora-arcade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kelvora Arcade developers")
set(CPACK_PACKAGE_CONTACT "The Kelvora Arcade developers <developers@kelvora.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play a web arcade with the 8BitDo Arcade Stick for Xbox")
# CPack puts the summary first, as the synopsis line; this is the extended description after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kelvora Arcade shows a web arcade in its window and makes the 8BitDo Arcade
Stick for Xbox (wired, mode switch on X) play it: the stick's lever, triggers
and buttons arrive in the page as ordinary keys. It has a built-in demo arcade
and a controller debug panel (F1), and can record and replay stick traffic.
.
The package's udev rule lets the user at the seat open the stick without
root, and no other device.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for binaries in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelvora.org/arcade/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${kelvora_packaging}/debian/postinst ${kelvora_packaging}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The paths inside (the extension's folder, found from the binary's) follow the configured libdir.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
include(CPack)
