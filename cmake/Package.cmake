# The Debian package, built by scripts/package.sh (cpack -G DEB in build/):
# build/quietlark_<version>_amd64.deb with everything `cmake --install` puts
# under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quietlark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Quietlark developers <quietlark-devel@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_FILE_NAME quietlark_${PROJECT_VERSION}_amd64.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "removes the noise around speech in recordings")
# The long description; CPack indents it and marks its empty lines as a
# control file wants them.
set(CPACK_PACKAGE_DESCRIPTION "Quietlark takes the sound out of an audio or video file, removes
the noise around the speech with a neural network that runs on the
processor, blends the result with as much of the original as asked, and
writes it beside the file, the picture of a video kept.

The package holds the terminal program quietlark, the desktop window
quietlark-desktop, the engine quietlark_engine that both run, and the
trained model they clean with.")
# The libraries the programs and the core link come from dpkg-shlibdeps;
# what they run or load by name is named here: ffmpeg, which does all the
# decoding and encoding, and OpenBLAS, which the array library's BLAS must
# resolve to (the reference BLAS it would otherwise get is many times slower).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, libopenblas0-pthread")
include(CPack)
