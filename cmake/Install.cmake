# Install layout (GNU directories): the program in bin/, its helper and the speech library in a private
# folder found relative to the program, the desktop entry, icons and AppStream metadata under share/.
# `cpack -G DEB` in the build folder makes the Debian package of the same files.
set(BRANSEL_APP_ID com.bransel.tts)
set(BRANSEL_ICON_SOURCE ${PROJECT_SOURCE_DIR}/resources/icons/${BRANSEL_APP_ID}.svg)
set(BRANSEL_ICON_SIZES 16 22 24 32 48 64 128 256 512)

install(TARGETS bransel-tts RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS bransel-model-check bransel-account-service RUNTIME DESTINATION ${BRANSEL_INSTALL_HELPER_DIR})
list(TRANSFORM BRANSEL_SHERPA_ONNX_LIBS PREPEND ${BRANSEL_SHERPA_ONNX_DIR}/ OUTPUT_VARIABLE sherpa_files)
install(FILES ${sherpa_files} DESTINATION ${BRANSEL_INSTALL_HELPER_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/resources/${BRANSEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/resources/${BRANSEL_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${BRANSEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${BRANSEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Debian's machine-readable copyright file, also for the bundled speech libraries.
configure_file(${PROJECT_SOURCE_DIR}/resources/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bransel-tts)

# The icon theme's sizes, drawn from the one SVG.
find_program(BRANSEL_RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_root ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${BRANSEL_ICON_SOURCE} DESTINATION ${icon_root}/scalable/apps)
set(icon_files)
foreach(size ${BRANSEL_ICON_SIZES})
  set(png ${PROJECT_BINARY_DIR}/icons/${size}/${BRANSEL_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}
    COMMAND ${BRANSEL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${BRANSEL_ICON_SOURCE}
    DEPENDS ${BRANSEL_ICON_SOURCE} VERBATIM)
  list(APPEND icon_files ${png})
  install(FILES ${png} DESTINATION ${icon_root}/${size}x${size}/apps)
endforeach()
add_custom_target(icons ALL DEPENDS ${icon_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bransel-tts)
set(CPACK_PACKAGE_VENDOR Bransel)
set(CPACK_PACKAGE_CONTACT "Bransel <${BRANSEL_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation with offline speech recognition")
set(CPACK_PACKAGE_DESCRIPTION "Hold the hotkey, speak, release, and the words are typed into the \
application that has the focus. Speech is recognised on this computer with a downloaded speech model.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Libraries the programs link come from dpkg-shlibdeps; these are used without linking: the SVG icon
# plugin, the browser opener for sign-in, the fonts the front end names (Inter, Lohit Gujarati for the
# Gujarati script, JetBrains Mono), the certificates of the downloads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6svg6, xdg-utils, fonts-inter, fonts-lohit-gujr, fonts-jetbrains-mono, ca-certificates")
# A Secret Service for the session, ALSA's route to the sound server, and the Gujarati runtime's tools.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, libasound2-plugins, git, python3")
include(CPack)
