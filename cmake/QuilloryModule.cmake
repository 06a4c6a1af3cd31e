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
# POSIX: files whose tests start processes through the shell, fork, or look
# at POSIX modes and namespaces; the Windows build leaves them out.
function(quillory_tests target)
  cmake_parse_arguments(ARG "SAMBA" "" "DEPS;POSIX" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    foreach(file IN LISTS ARG_POSIX)
      list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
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
