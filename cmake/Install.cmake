# Install layout (GNU directories): the program and its hotkey sender in bin/, its helper and the
# speech library in a private folder found relative to the program, the Gujarati speech server's
# script, the desktop entry, icons and AppStream metadata under share/, the manual pages, and the
# README, changelog and copyright file in the package's doc folder.
# `cpack -G DEB` in the build folder makes the Debian package of the same files.
set(BRANSEL_APP_ID com.bransel.tts)
set(BRANSEL_ICON_SOURCE ${PROJECT_SOURCE_DIR}/resources/icons/${BRANSEL_APP_ID}.svg)
set(BRANSEL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(BRANSEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/bransel-tts)

find_program(BRANSEL_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(BRANSEL_GZIP gzip REQUIRED)

# The changelog's newest entry is this version's.
file(STRINGS ${PROJECT_SOURCE_DIR}/resources/changelog.in changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^bransel-tts \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "resources/changelog.in starts with \"${changelog_top}\", not with version ${PROJECT_VERSION}")
endif()

# Made in the build folder: the icon theme's sizes, drawn from the one SVG, and the changelog and
# manual page compressed as Debian has them (gzip -9, no name or time stamp).
set(icon_root ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
set(made_files)
foreach(size ${BRANSEL_ICON_SIZES})
  set(png ${PROJECT_BINARY_DIR}/icons/${size}/${BRANSEL_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}
    COMMAND ${BRANSEL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${BRANSEL_ICON_SOURCE}
    DEPENDS ${BRANSEL_ICON_SOURCE} VERBATIM)
  list(APPEND made_files ${png})
endforeach()
foreach(name changelog bransel-tts.1 bransel-tts-hotkey.1)
  configure_file(${PROJECT_SOURCE_DIR}/resources/${name}.in ${PROJECT_BINARY_DIR}/doc/${name} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/${name}.gz
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$2.gz\"" sh ${BRANSEL_GZIP} ${PROJECT_BINARY_DIR}/doc/${name}
    DEPENDS ${PROJECT_BINARY_DIR}/doc/${name} VERBATIM)
  list(APPEND made_files ${PROJECT_BINARY_DIR}/doc/${name}.gz)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/resources/${BRANSEL_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${BRANSEL_APP_ID}.metainfo.xml @ONLY)
# Debian's machine-readable copyright file, also for the bundled speech libraries.
string(SUBSTRING ${BRANSEL_RELEASE_DATE} 0 4 BRANSEL_RELEASE_YEAR)
configure_file(${PROJECT_SOURCE_DIR}/resources/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
list(TRANSFORM BRANSEL_SHERPA_ONNX_LIBS PREPEND ${BRANSEL_SHERPA_ONNX_DIR}/ OUTPUT_VARIABLE sherpa_files)

# Everything the install copies, built: scripts/run builds this target.
add_custom_target(install-files ALL DEPENDS ${made_files})
add_dependencies(install-files bransel-tts bransel-tts-hotkey bransel-model-check bransel-account-service)

# Before anything is copied: every file the install takes from the build folder or the bootstrap is
# there, so that a build that lacks one installs nothing rather than half.
set(install_inputs $<TARGET_FILE:bransel-tts> $<TARGET_FILE:bransel-tts-hotkey> $<TARGET_FILE:bransel-model-check>
    $<TARGET_FILE:bransel-account-service> ${sherpa_files} ${made_files})
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/install-inputs.txt CONTENT "$<JOIN:${install_inputs},\n>\n")
install(CODE "
  file(STRINGS \"${PROJECT_BINARY_DIR}/install-inputs.txt\" inputs)
  set(missing)
  foreach(input IN LISTS inputs)
    if(NOT EXISTS \"\${input}\")
      string(APPEND missing \"\\n  \${input}\")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR \"Nothing was installed: these files are not built:\${missing}\\n\"
      \"Build them first with\\n  cmake --build ${PROJECT_BINARY_DIR} --target install-files\")
  endif()")

install(TARGETS bransel-tts bransel-tts-hotkey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS bransel-model-check bransel-account-service RUNTIME DESTINATION ${BRANSEL_INSTALL_HELPER_DIR})
install(FILES ${sherpa_files} DESTINATION ${BRANSEL_INSTALL_HELPER_DIR})
# The bundled libraries come with their symbol tables; a stripping install (as CPack's) drops them,
# as it does the programs'.
foreach(lib ${BRANSEL_SHERPA_ONNX_LIBS})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BRANSEL_INSTALL_HELPER_DIR}/${lib}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

# The program runs the script from here; the runtime it sets up goes below the user's data folder.
install(FILES ${PROJECT_SOURCE_DIR}/experimental/indic-gujarati/server.py
        ${PROJECT_SOURCE_DIR}/experimental/indic-gujarati/README.md DESTINATION ${BRANSEL_INSTALL_INDIC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/${BRANSEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${BRANSEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${BRANSEL_ICON_SOURCE} DESTINATION ${icon_root}/scalable/apps)
foreach(size ${BRANSEL_ICON_SIZES})
  install(FILES ${PROJECT_BINARY_DIR}/icons/${size}/${BRANSEL_APP_ID}.png DESTINATION ${icon_root}/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/doc/bransel-tts.1.gz ${PROJECT_BINARY_DIR}/doc/bransel-tts-hotkey.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/resources/bransel-tts.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME bransel-tts)
# A native package's changelog is changelog.gz.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${BRANSEL_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bransel-tts)
set(CPACK_PACKAGE_VENDOR Bransel)
set(CPACK_PACKAGE_CONTACT "Bransel <${BRANSEL_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Push-to-talk dictation with offline speech recognition")
# Lines within 80 columns, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION "Hold the hotkey, speak, release, and the words are typed into the
application that has the focus. Speech is recognised on this computer with a
downloaded speech model.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DropLdconfigScripts.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Libraries the programs link come from dpkg-shlibdeps; these are used without linking: the SVG icon
# plugin, the browser opener for sign-in, the fonts the front end names (Inter, Lohit Gujarati for the
# Gujarati script, JetBrains Mono), the certificates of the downloads, and the libraries opened at first
# use (HTTP, unpacking, digests, the chime's decoding).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6svg6, xdg-utils, fonts-inter, fonts-lohit-gujr, fonts-jetbrains-mono, ca-certificates, libcurl4, libarchive13, libssl3, libsndfile1")
# A Secret Service for the session, ALSA's route to the sound server, and the Gujarati runtime's tools.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, libasound2-plugins, git, python3, python3-venv")
include(CPack)
