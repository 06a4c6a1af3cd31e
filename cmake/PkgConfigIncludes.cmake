# quillory_pkg_isystem_as_includes(<imported target>)
# pkg-config gives some include folders as "-isystem DIR" (Kerberos does).
# FindPkgConfig turns them into include directories on the first configure
# only; from the cached result of a later one they come back as compile
# options, so the compile flags change and everything rebuilds. This moves
# them into the include directories on every configure.
function(quillory_pkg_isystem_as_includes target)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(NOT options)
    return()
  endif()
  set(kept "")
  set(dirs "")
  set(next_is_dir FALSE)
  foreach(option IN LISTS options)
    if(next_is_dir)
      list(APPEND dirs "${option}")
      set(next_is_dir FALSE)
    elseif(option STREQUAL "-isystem")
      set(next_is_dir TRUE)
    elseif(option MATCHES "^-isystem(.+)$")
      list(APPEND dirs "${CMAKE_MATCH_1}")
    else()
      list(APPEND kept "${option}")
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_OPTIONS "${kept}")
  # An imported target's include directories are system directories.
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${dirs})
endfunction()
