# What the Debian packages hold beyond the libraries and programs of
# cmake/install.cmake: man pages made from --help at build time (so they
# cannot drift from it), bash completion, the systemd unit and an example of
# its configuration; and the two packages, through CPack's DEB generator:
#   zylutilities      the runtime component
#   zylutilities-dev  the dev component (headers, CMake package, pkg-config)
# Build them from a tree configured with the prefix /usr (preset "package"):
#   cmake --build --preset package --target package

# Man pages: help2man runs each program's --help and --version. Not in the
# sanitizer builds, whose programs may not run outside their test runner.
find_program(ZYL_HELP2MAN help2man)
if(ZYL_HELP2MAN AND NOT ZYL_SANITIZE)
  set(ZYL_MAN_PAGES "")
  foreach(program zylhost zylsimserver)
    if(NOT TARGET ${program})
      continue()
    endif()
    if(program STREQUAL zylhost)
      set(summary "call the functions of the ZYLUtilities module, or serve them on NATS")
    else()
      set(summary "serve the simulation servers of zylSimul")
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env ZYL_MAN_PROGRAM=$<TARGET_FILE:${program}>
        ${ZYL_HELP2MAN} --no-info --no-discard-stderr --section 1 --name ${summary}
        --include ${PROJECT_SOURCE_DIR}/packaging/${program}.h2m --output ${page}
        ${PROJECT_SOURCE_DIR}/packaging/help_for_man.sh
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/${program}.h2m
        ${PROJECT_SOURCE_DIR}/packaging/help_for_man.sh
      COMMENT "Man page of ${program} from its --help" VERBATIM)
    list(APPEND ZYL_MAN_PAGES ${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${ZYL_MAN_PAGES})
  install(FILES ${ZYL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/zylhost.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zylhost
  COMPONENT runtime)
configure_file(${PROJECT_SOURCE_DIR}/packaging/zylhost-serve@.service.in
  ${CMAKE_BINARY_DIR}/packaging/zylhost-serve@.service @ONLY)
# The unit's directory below the prefix: /usr/lib/systemd/system for /usr.
install(FILES ${CMAKE_BINARY_DIR}/packaging/zylhost-serve@.service
  DESTINATION lib/systemd/system COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/serve.env
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zylutilities/examples COMPONENT runtime)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zylutilities)
set(CPACK_PACKAGE_VENDOR "ZYLUtilities")
set(CPACK_PACKAGE_CONTACT "ZYLUtilities developers <zylutilities@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Function module, host runtime and command-line hosts")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zylutilities)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "The ZYLUtilities function module, its host runtime \
on NATS, zylhost and zylsimserver with their man pages and bash completion, and the unit \
zylhost-serve@.service.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME zylutilities-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Headers, CMake package and pkg-config file for building hosts against ZYLUtilities.")
# dpkg-shlibdeps finds what the programs and libraries link; libcurl4 is
# loaded with dlopen at the first HTTP request, so no link names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libcurl4")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "nats-server")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zylutilities (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
