# Packaging of libquarvel for other programs: what the shared library exports, the CMake package
# for find_package(quarvel), the manual page, the Python module, and the checks of all of them
# against an installed tree. Included from the top-level CMakeLists.txt after the targets exist.

# ---------------------------------------------------------------- exported symbols
# Only the public interfaces leave the shared library (cmake/libquarvel.map). Without unique
# symbols (GCC's STB_GNU_UNIQUE for inline statics) the loader can unload the library again.
set(QUARVEL_SYMBOL_MAP ${CMAKE_SOURCE_DIR}/cmake/libquarvel.map)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quarvel_objects PRIVATE -fno-gnu-unique)
endif()
target_link_options(quarvel_shared PRIVATE
  "LINKER:--version-script=${QUARVEL_SYMBOL_MAP}" "LINKER:--exclude-libs,ALL")
# The fuzzing runtime is linked into the fuzz programs, not into the library, so the library's
# instrumentation symbols stay open there.
if(NOT QUARVEL_FUZZ)
  target_link_options(quarvel_shared PRIVATE "LINKER:--no-undefined")
endif()
set_property(TARGET quarvel_shared APPEND PROPERTY LINK_DEPENDS ${QUARVEL_SYMBOL_MAP})

# ---------------------------------------------------------------- CMake package
include(CMakePackageConfigHelpers)
set_target_properties(quarvel_shared PROPERTIES EXPORT_NAME quarvel)
set_target_properties(quarvel_static PROPERTIES EXPORT_NAME quarvel_static)
add_library(quarvel::quarvel ALIAS quarvel_shared)
add_library(quarvel::quarvel_static ALIAS quarvel_static)
set(QUARVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarvel)
install(TARGETS quarvel_static quarvel_shared EXPORT quarvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT quarvelTargets NAMESPACE quarvel:: DESTINATION ${QUARVEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/quarvelConfig.cmake.in
  ${CMAKE_BINARY_DIR}/quarvelConfig.cmake INSTALL_DESTINATION ${QUARVEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/quarvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/quarvelConfig.cmake ${CMAKE_BINARY_DIR}/quarvelConfigVersion.cmake
  DESTINATION ${QUARVEL_CMAKE_DIR})

# ---------------------------------------------------------------- manual page
# Made from the player's own manual help text (--man-help, --man-version) by help2man.
find_program(QUARVEL_HELP2MAN help2man)
if(NOT TARGET quarvel123)
  # A build of the library alone has no player to take the text from.
elseif(QUARVEL_HELP2MAN)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/quarvel123.1
    COMMAND ${QUARVEL_HELP2MAN} --no-info --no-discard-stderr
      --help-option=--man-help --version-option=--man-version
      "--name=command-line player for tracker module music"
      --output=${CMAKE_BINARY_DIR}/quarvel123.1 $<TARGET_FILE:quarvel123>
    DEPENDS quarvel123
    COMMENT "Writing the manual page quarvel123.1")
  add_custom_target(quarvel123_man ALL DEPENDS ${CMAKE_BINARY_DIR}/quarvel123.1)
  install(FILES ${CMAKE_BINARY_DIR}/quarvel123.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: the manual page quarvel123.1 is not built")
endif()

# ---------------------------------------------------------------- Python module
# Pure Python over the C interface (ctypes), installed beside the library. The module finds the
# library through the path from its own folder to the library folder, written at install time.
# The default is where Debian's Python looks under the prefix: lib/python3/dist-packages below /usr,
# lib/python3.N/dist-packages below /usr/local (and any other prefix).
find_package(Python3 COMPONENTS Interpreter)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR NOT Python3_FOUND)
  set(QUARVEL_PYTHON_DEFAULT_DIR "lib/python3/dist-packages")
else()
  set(QUARVEL_PYTHON_DEFAULT_DIR "lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/dist-packages")
endif()
set(QUARVEL_PYTHON_DIR "${QUARVEL_PYTHON_DEFAULT_DIR}" CACHE STRING
  "Where cmake --install puts the Python module quarvel (relative to the prefix)")
file(RELATIVE_PATH QUARVEL_PY_TO_LIBDIR "/${QUARVEL_PYTHON_DIR}/quarvel" "/${CMAKE_INSTALL_LIBDIR}")
configure_file(${CMAKE_SOURCE_DIR}/python/quarvel/_location.py.in
  ${CMAKE_BINARY_DIR}/python-install/_location.py.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/python-install/_location.py
  INPUT ${CMAKE_BINARY_DIR}/python-install/_location.py.in)
install(FILES ${CMAKE_SOURCE_DIR}/python/quarvel/__init__.py ${CMAKE_BINARY_DIR}/python-install/_location.py
  DESTINATION ${QUARVEL_PYTHON_DIR}/quarvel)

# ---------------------------------------------------------------- checks
if(QUARVEL_TESTS AND NOT QUARVEL_FUZZ)
  # A sanitized library cannot be loaded into an interpreter built without the sanitizers.
  if(Python3_FOUND AND NOT QUARVEL_SANITIZE)
    add_test(NAME Python.Module
      COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/python/tests -v)
    set_tests_properties(Python.Module PROPERTIES ENVIRONMENT
      "QUARVEL_LIBRARY=$<TARGET_FILE:quarvel_shared>;PYTHONPATH=${CMAKE_SOURCE_DIR}/python;QUARVEL_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUARVEL_TEST_CORPUS_DIR=${QUARVEL_CORPUS_DIR}")
  endif()
  if(NOT QUARVEL_SANITIZE AND TARGET quarvel123)
    add_test(NAME InstalledLibrary.CInterfaceCMakePythonAndManPage
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-install-c.sh ${CMAKE_BINARY_DIR} ${QUARVEL_CORPUS_DIR})
    set_tests_properties(InstalledLibrary.CInterfaceCMakePythonAndManPage PROPERTIES TIMEOUT 300)
  endif()
endif()
