# tovrenic_module(<name> [DEPS <modules>...] [LIBS <targets>...] [PRIVATE_LIBS <targets>...])
# Builds src/<name>/**.cpp into the static library tovrenic_<name>.
function(tovrenic_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tovrenic_${name} STATIC ${sources})
  target_include_directories(tovrenic_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(tovrenic_${name} PUBLIC tovrenic_${dep})
  endforeach()
  target_link_libraries(tovrenic_${name} PUBLIC ${M_LIBS} PRIVATE ${M_PRIVATE_LIBS})
  tovrenic_warnings(tovrenic_${name})
endfunction()

# Suites that put windows on the shared test X server, press its keys or read its pixels: their
# tests run one at a time, so no suite's window or key press lands in another's picture.
set(TOVRENIC_SCREEN_SUITES
  guide_capture_desktop platform_displays platform_shortcuts recording screenshots_capture screenshots_stack shell_desktop_dialogs shell_desktop_windows shell_shortcuts
  shell_windows)

# tovrenic_tests(<module> [SUITE <name>] [LIBS <targets>...])
# Builds the .cpp files under the calling folder into tovrenic_<module>[_<suite>]_tests, linked with
# tovrenic_<module>, and registers every case with ctest. A module with several suites gives each
# its own sub-folder, so one suite's build never waits on another's; a sub-folder with a CMakeLists.txt
# of its own is a suite of its own and is left out of the calling folder's.
function(tovrenic_tests module)
  cmake_parse_arguments(T "" "SUITE" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A sub-folder with a CMakeLists.txt of its own is a suite of its own.
  file(GLOB_RECURSE own_suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(own IN LISTS own_suites)
    get_filename_component(own_folder ${own} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${own_folder}/")
  endforeach()
  if(T_SUITE)
    set(suite ${module}_${T_SUITE})
  else()
    set(suite ${module})
  endif()
  set(target tovrenic_${suite}_tests)
  # Tesseract's OpenMP threads spin while they wait; with every suite running at once they starve
  # each other and one recognition takes minutes instead of a second.
  set(properties LABELS "${module}" TIMEOUT 300 ENVIRONMENT OMP_THREAD_LIMIT=1)
  if(suite IN_LIST TOVRENIC_SCREEN_SUITES)
    list(APPEND properties RESOURCE_LOCK test-x-display)
  endif()
  add_executable(${target} ${sources})
  # A suite's files are compiled several to one object: each of them spends most of its time on the
  # same test framework and JSON headers and templates, which batched files read and instantiate
  # once. Files that use X11 are compiled alone, so its macros (None, Bool, Status...) and types do
  # not reach the files after them. In a batch every file but the first is read as an included
  # file, for which GCC's warning about types of internal linkage is meant for headers.
  if(TOVRENIC_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVRENIC_UNITY_TESTS_BATCH})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    foreach(source IN LISTS sources)
      file(STRINGS ${source} uses_x11 REGEX "#include [<\"](X11/|.*x11_test_client|.*wayland_test_support)" LIMIT_COUNT 1)
      if(uses_x11)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # The suites' own code needs neither the program's optimisation nor its full debug information:
  # line tables are enough for a failure's backtrace. The module libraries keep the build's flags.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
  target_link_libraries(${target} PRIVATE tovrenic_${module} ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${target} PRIVATE
    TOVRENIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOVRENIC_BUILD_DIR="${CMAKE_BINARY_DIR}")
  tovrenic_warnings(${target})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
