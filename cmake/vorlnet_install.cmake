# Installing the library for C hosts (component "c"): the shared library with
# its SONAME, the public header, a pkg-config file and a CMake package whose
# find_package(vorlnet) gives the imported target vorlnet::vorlnet.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORLNET_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorlnet)

install(TARGETS vorlnet EXPORT vorlnetTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT c NAMELINK_COMPONENT c
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vorlnet/vorlnet.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorlnet COMPONENT c)

install(EXPORT vorlnetTargets NAMESPACE vorlnet:: DESTINATION ${VORLNET_CMAKE_INSTALL_DIR} COMPONENT c)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vorlnetConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vorlnetConfig.cmake
                              INSTALL_DESTINATION ${VORLNET_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorlnetConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vorlnetConfig.cmake ${PROJECT_BINARY_DIR}/vorlnetConfigVersion.cmake
        DESTINATION ${VORLNET_CMAKE_INSTALL_DIR} COMPONENT c)

# The pkg-config file finds the prefix from its own place, so that an install
# made with `cmake --install --prefix` (or moved afterwards) still resolves.
file(RELATIVE_PATH VORLNET_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VORLNET_PC_TO_PREFIX "${VORLNET_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorlnet.pc.in ${PROJECT_BINARY_DIR}/vorlnet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorlnet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT c)
