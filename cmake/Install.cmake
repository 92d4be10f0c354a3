# Installed layout, as a Debian program has it (prefix /usr in the package):
#   bin/                    quietlark_engine, quietlark, quietlark-desktop (host/, desktop/)
#   lib/quietlark/          the enhancement core, which only the engine loads
#   share/quietlark/models/ the shipped model (host/), which both hosts find by default
#   share/applications/, share/icons/  the window's entry and icon (desktop/)
#   share/man/man1/         the three programs' man pages
#   share/doc/quietlark/    the licence, the changelog and the model's card
include(GNUInstallDirs)

# A private folder, off the loader's search path: nothing but the engine
# should load it, and the engine finds it from its own folder.
install(TARGETS quietlark_enhancement_core LIBRARY DESTINATION ${QUIETLARK_INSTALL_PRIVATE_LIBDIR})

# Man pages and the changelog go compressed, without a time stamp in the
# archive, so that two builds of one commit give the same files.
find_program(GZIP gzip REQUIRED)
function(quietlark_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

set(QUIETLARK_MAN_PAGES quietlark.1 quietlark-desktop.1 quietlark_engine.1)
set(compressed)
foreach(page IN LISTS QUIETLARK_MAN_PAGES)
  quietlark_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${CMAKE_BINARY_DIR}/man/${page}.gz)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)

# The changelog names the version it was written for: a version raised in
# project() without its entry stops here rather than in a package that lies.
set(changelog ${PROJECT_SOURCE_DIR}/cmake/package/changelog)
file(STRINGS ${changelog} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quietlark \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/package/changelog does not begin with the entry of version ${PROJECT_VERSION}")
endif()
quietlark_gzip(${changelog} ${CMAKE_BINARY_DIR}/man/changelog.gz)
add_custom_target(quietlark_install_files ALL DEPENDS ${compressed} ${CMAKE_BINARY_DIR}/man/changelog.gz)

install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(QUIETLARK_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quietlark)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright ${CMAKE_BINARY_DIR}/man/changelog.gz
        DESTINATION ${QUIETLARK_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/models/README.md DESTINATION ${QUIETLARK_INSTALL_DOCDIR} RENAME model-card.md)
