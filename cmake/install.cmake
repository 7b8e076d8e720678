# Install rules and the CMake package config, so that another host project can
# find_package(ZYLUtilities) and build against the platform headers. Libraries
# go to GNUInstallDirs' library directory, Debian's multiarch one under /usr;
# zylhost finds the module there from its own directory. Two components: the
# runtime (what running needs) and dev (what building against it needs), the
# two Debian packages of cmake/packaging.cmake.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZYL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZYLUtilities)

set_target_properties(ZYLPlatform PROPERTIES EXPORT_NAME Platform INSTALL_RPATH "$ORIGIN")
set_target_properties(ZYLPlatformHost PROPERTIES EXPORT_NAME PlatformHost)
set_target_properties(ZYLRuntime PROPERTIES EXPORT_NAME Runtime INSTALL_RPATH "$ORIGIN")
install(TARGETS ZYLPlatform ZYLPlatformHost ZYLRuntime EXPORT ZYLUtilitiesTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
# The NATS client's own library, loaded at first use where it is split off.
if(TARGET ZYLRemote)
  set_target_properties(ZYLRemote PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ZYLRemote LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_SKIP)
endif()
# Every header goes under include/ZYLUtilities, so that zyl/, oz/ and json/ mix
# with no other library's files; the targets put that folder on their users'
# include path (their INSTALL_INTERFACE), so "ZYLCommandBinder.h" still works.
foreach(headers platform/include platform/host runtime/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${headers}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZYLUtilities COMPONENT dev)
endforeach()
# The function table, which hosts list with zylruntime::FunctionNames.
install(FILES ${PROJECT_SOURCE_DIR}/module/functions.def ${PROJECT_SOURCE_DIR}/module/function_table.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZYLUtilities/module COMPONENT dev)
install(TARGETS ZYLUtilities LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
# zylhost's program, which its launcher loads from ../lib.
if(TARGET zylhost_program)
  install(TARGETS zylhost_program zylhost_serve LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime)
endif()
foreach(program zylhost zylsimserver)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()
# Where an installed zylhost looks for the module, from its own directory
# (beside ../lib, where the build tree has it).
file(RELATIVE_PATH ZYL_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(target zylhost_core zylhost)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE ZYL_LIBDIR_FROM_BINDIR="${ZYL_LIBDIR_FROM_BINDIR}")
  endif()
endforeach()

install(EXPORT ZYLUtilitiesTargets NAMESPACE ZYLUtilities:: DESTINATION ${ZYL_INSTALL_CMAKEDIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZYLUtilitiesConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ZYLUtilitiesConfig.cmake
  INSTALL_DESTINATION ${ZYL_INSTALL_CMAKEDIR} PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZYLUtilitiesConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZYLUtilitiesConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ZYLUtilitiesConfigVersion.cmake
  DESTINATION ${ZYL_INSTALL_CMAKEDIR} COMPONENT dev)
# pkg-config, for builds without CMake; its variable "module" is the module's path.
configure_file(${PROJECT_SOURCE_DIR}/packaging/zylutilities.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/zylutilities.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zylutilities.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
