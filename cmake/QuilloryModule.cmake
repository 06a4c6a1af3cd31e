# quillory_module(<target> [SOURCES <files...>] [EXCLUDE <files...>] [DEPS <targets...>])
# A module is a static library of every .cpp in its folder (and internal/),
# with includes relative to src/, and of its posix/ or windows/ subfolder
# (and internal/'s), whichever the target system is. SOURCES names the files
# instead (relative to the folder); EXCLUDE leaves files of the folder out.
function(quillory_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
  else()
    if(WIN32)
      set(system windows)
    else()
      set(system posix)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${system}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/${system}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    foreach(name IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${name})
    endforeach()
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/src)
  if(ARG_DEPS)
    target_link_libraries(${target} ${scope} ${ARG_DEPS})
  endif()
endfunction()

# quillory_tests(<target> [DEPS <targets...>] [POSIX <files...>] [SAMBA])
# A test binary of every .cpp in the folder, registered with ctest one test
# per GoogleTest case. SAMBA: the tests need the directory-server fixture.
# POSIX: files whose tests need POSIX processes, signals, modes or
# namespaces, or the POSIX side of the platform. The Windows build does not
# compile them; it registers each test they define under its own name,
# disabled and labelled posix, so that ctest there lists it as not run.
function(quillory_tests target)
  cmake_parse_arguments(ARG "SAMBA" "" "DEPS;POSIX" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    foreach(file IN LISTS ARG_POSIX)
      list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      quillory_posix_tests(${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} q_test_common GTest::gtest GTest::gmock GTest::gtest_main)
  # The helpers every test folder shares: "common/...".
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    QUILLORY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLORY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_SAMBA)
    # Only one variable: discovered tests cannot carry a list of them. The
    # tests derive KRB5_CONFIG, KRB5CCNAME and LDAPTLS_CACERT from it.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
      PROPERTIES FIXTURES_REQUIRED samba ENVIRONMENT "QUILLORY_SAMBA_DIR=${QUILLORY_SAMBA_DIR}"
                 RESOURCE_LOCK samba)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# quillory_posix_tests(<file>)
# Registers the tests a source file defines (TEST, TEST_F, TEST_P as
# Suite.Name) as disabled tests labelled posix: the build does not run them,
# ctest names them among the tests not run. The file is read again when it
# changes.
function(quillory_posix_tests file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} text)
  string(REGEX MATCHALL "(TEST|TEST_F|TEST_P)\\([ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*,[ \t\r\n]*[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*\\)"
         macros "${text}")
  foreach(macro IN LISTS macros)
    string(REGEX REPLACE "^[A-Z_]+\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+).*" "\\1.\\2" name "${macro}")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E false)
    set_tests_properties(${name} PROPERTIES DISABLED TRUE LABELS posix)
  endforeach()
endfunction()
