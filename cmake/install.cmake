# What `cmake --install` puts under the prefix: both programs, their manual pages (stamped with
# the project's version), and the imaging library for programs of other people. Included by the
# top-level CMakeLists.txt after the targets are made.

install(TARGETS sqz4 unsqz4 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page IN ITEMS sqz4 unsqz4)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The imaging library: the static library, every header under imaging/ (in include/sqz4/imaging,
# so that the library's own "imaging/..." includes resolve), a pkg-config file and a CMake package
# (find_package(sqz4imaging), target sqz4::imaging). An instrumented build hands its sanitizer
# runtime on to whatever links it.
set(sqz4_sanitizer_link "")
if(SANITIZE STREQUAL "thread")
  set(sqz4_sanitizer_link -fsanitize=thread)
elseif(SANITIZE OR SQZ4_FUZZ)
  set(sqz4_sanitizer_link -fsanitize=address,undefined)
endif()
if(sqz4_sanitizer_link)
  target_link_options(imaging INTERFACE $<INSTALL_INTERFACE:${sqz4_sanitizer_link}>)
endif()
install(TARGETS imaging EXPORT sqz4imagingTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/imaging/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sqz4/imaging
        FILES_MATCHING PATTERN "*.h")
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/sqz4imaging)
install(EXPORT sqz4imagingTargets NAMESPACE sqz4:: DESTINATION ${package_dir})
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/sqz4imagingConfig.cmake.in
  ${PROJECT_BINARY_DIR}/imaging/sqz4imagingConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/imaging/sqz4imagingConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/imaging/sqz4imagingConfig.cmake
              ${PROJECT_BINARY_DIR}/imaging/sqz4imagingConfigVersion.cmake DESTINATION ${package_dir})
list(JOIN sqz4_sanitizer_link " " SQZ4_PC_EXTRA_LIBS)
configure_file(${PROJECT_SOURCE_DIR}/cmake/sqz4imaging.pc.in
  ${PROJECT_BINARY_DIR}/imaging/sqz4imaging.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/imaging/sqz4imaging.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
