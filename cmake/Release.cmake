# The release archive: the 32-bit programs (tovrik, launcher and the console levtool), which
# run on 32- and 64-bit Windows, a short text for players and the licence, with Windows line
# endings; beside it SHA256SUMS. Made by
#   cmake --build --preset windows-i686 --target release_archive
# The archive is reproducible: the programs carry no time stamp or build path, and every entry
# gets the same fixed time (that of the latest entry in debian/changelog, as the Debian packages'
# files), order and permissions, so one commit always gives the same bytes.
if(NOT (WIN32 AND CMAKE_SYSTEM_PROCESSOR STREQUAL "i686" AND TARGET tovrik AND TARGET launcher
        AND TARGET levtool))
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(release_stage ${CMAKE_BINARY_DIR}/release)
set(release_archive ${CMAKE_BINARY_DIR}/quor-tools-${PROJECT_VERSION}.zip)
set(release_sums ${CMAKE_BINARY_DIR}/SHA256SUMS)
set(release_files $<TARGET_FILE:tovrik> $<TARGET_FILE:launcher> $<TARGET_FILE:levtool>
    ${release_stage}/README.txt ${release_stage}/LICENSE.txt)
configure_file(packaging/README.txt ${release_stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE ${release_stage}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

add_custom_command(
  OUTPUT ${release_archive} ${release_sums}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/make_archive.py
          ${CMAKE_SOURCE_DIR}/debian/changelog ${release_archive} --sums ${release_sums}
          ${release_files}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/make_archive.py ${CMAKE_SOURCE_DIR}/debian/changelog
          ${release_files}
  VERBATIM)
add_custom_target(release_archive DEPENDS ${release_archive} ${release_sums})

if(QUOR_WINE_TESTS)
  add_test(NAME release_archive
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/release/check_archive.py
                   ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${release_archive} ${release_sums}
                   $<TARGET_FILE:tovrik> $<TARGET_FILE:launcher> $<TARGET_FILE:levtool>)
  # Two clean builds from two copies of the sources, in folders of different lengths.
  add_test(NAME release_reproducible
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/release/reproducible_release.py
                   ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR})
  set_tests_properties(release_reproducible PROPERTIES TIMEOUT 600)
endif()
