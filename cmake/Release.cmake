# The release archive: the 32-bit programs, which run on 32- and 64-bit Windows, and a short
# text for players, with Windows line endings. Made by
#   cmake --build --preset windows-i686 --target release_archive
if(NOT (WIN32 AND CMAKE_SYSTEM_PROCESSOR STREQUAL "i686" AND TARGET tovrik AND TARGET launcher))
  return()
endif()

set(release_stage ${CMAKE_BINARY_DIR}/release)
set(release_archive ${CMAKE_BINARY_DIR}/quor-tools-${PROJECT_VERSION}.zip)
configure_file(packaging/README.txt ${release_stage}/README.txt @ONLY NEWLINE_STYLE CRLF)

add_custom_command(
  OUTPUT ${release_archive}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tovrik> $<TARGET_FILE:launcher> ${release_stage}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${release_archive}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${release_archive} --format=zip
          tovrik.exe launcher.exe README.txt
  WORKING_DIRECTORY ${release_stage}
  DEPENDS tovrik launcher ${release_stage}/README.txt
  VERBATIM)
add_custom_target(release_archive DEPENDS ${release_archive})

if(QUOR_WINE_TESTS)
  add_test(NAME release_archive
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/release/check_archive.py
                   ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${release_archive}
                   $<TARGET_FILE:tovrik> $<TARGET_FILE:launcher>)
endif()
