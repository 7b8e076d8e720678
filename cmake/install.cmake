# Install rules and the CMake package config, so that another host project can
# find_package(ZYLUtilities) and build against the platform headers.
# Libraries go to lib/ whatever the prefix: zylhost finds the module at ../lib.
set(CMAKE_INSTALL_LIBDIR lib)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZYL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZYLUtilities)

set_target_properties(ZYLPlatform PROPERTIES EXPORT_NAME Platform INSTALL_RPATH "$ORIGIN")
set_target_properties(ZYLPlatformHost PROPERTIES EXPORT_NAME PlatformHost)
set_target_properties(ZYLRuntime PROPERTIES EXPORT_NAME Runtime INSTALL_RPATH "$ORIGIN")
install(TARGETS ZYLPlatform ZYLPlatformHost ZYLRuntime EXPORT ZYLUtilitiesTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Every header goes under include/ZYLUtilities, so that zyl/, oz/ and json/ mix
# with no other library's files; the targets put that folder on their users'
# include path (their INSTALL_INTERFACE), so "ZYLCommandBinder.h" still works.
foreach(headers platform/include platform/host runtime/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${headers}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZYLUtilities)
endforeach()
# The function table, which hosts list with zylruntime::FunctionNames.
install(FILES ${PROJECT_SOURCE_DIR}/module/functions.def ${PROJECT_SOURCE_DIR}/module/function_table.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZYLUtilities/module)
install(TARGETS ZYLUtilities LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# zylhost's program, which its launcher loads from ../lib.
if(TARGET zylhost_program)
  install(TARGETS zylhost_program LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
foreach(program zylhost zylsimserver)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT ZYLUtilitiesTargets NAMESPACE ZYLUtilities:: DESTINATION ${ZYL_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZYLUtilitiesConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ZYLUtilitiesConfig.cmake
  INSTALL_DESTINATION ${ZYL_INSTALL_CMAKEDIR} PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZYLUtilitiesConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZYLUtilitiesConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ZYLUtilitiesConfigVersion.cmake
  DESTINATION ${ZYL_INSTALL_CMAKEDIR})
