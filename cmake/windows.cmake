# The Windows executable's resources: the icon group, drawn by
# resources/make-icon.py at build time, and the application manifest.
# Included at the end of CMakeLists.txt.
#
# In the Linux build: the test program that talks to the Windows executable
# under Wine (scripts/test-windows.sh builds and runs it; ctest does not).
if(NOT WIN32)
  if(QX_TESTS)
    add_executable(wine_tests EXCLUDE_FROM_ALL backend/tests/wine_suite.cpp $<TARGET_OBJECTS:qxpage>)
    target_link_libraries(wine_tests PRIVATE qxtestsupport GTest::gtest_main)
  endif()
  return()
endif()

enable_language(RC)
# Edge and Chrome need Windows 10; so do the API levels asked for here.
target_compile_definitions(qxcore PUBLIC _WIN32_WINNT=0x0A00 WINVER=0x0A00)

find_program(QX_PYTHON python3 HINTS /usr/bin REQUIRED)
set(QX_ICON ${CMAKE_BINARY_DIR}/resources/qx.ico)
set(QX_MANIFEST ${CMAKE_SOURCE_DIR}/resources/app.manifest)
add_custom_command(
  OUTPUT ${QX_ICON}
  COMMAND ${QX_PYTHON} ${CMAKE_SOURCE_DIR}/resources/make-icon.py ${QX_ICON} ${CMAKE_BINARY_DIR}/resources
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/make-icon.py
  COMMENT "Drawing the icon")
configure_file(${CMAKE_SOURCE_DIR}/resources/app.rc.in ${CMAKE_BINARY_DIR}/resources/app.rc @ONLY)
target_sources(qx-eme-logbook PRIVATE ${CMAKE_BINARY_DIR}/resources/app.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/resources/app.rc PROPERTIES
  OBJECT_DEPENDS "${QX_ICON};${QX_MANIFEST}")

# A stand-in browser for the Windows tests (scripts/test-windows.sh): records
# its arguments and stays open until told to close.
add_executable(fake-browser backend/platform/tests/fakebrowser.cpp)
target_link_libraries(fake-browser PRIVATE shell32)
target_link_options(fake-browser PRIVATE -mwindows)
