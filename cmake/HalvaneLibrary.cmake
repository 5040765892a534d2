# One static library per top-level folder; sources are picked up by glob so
# that adding a file needs no edit here.
#
# The sources of a library are compiled in batches (unity build, with HALVANE_FAST_BUILD);
# UNITY_SKIP lists the sources whose file-local names clash with another's and
# so are compiled alone.
#
# PCH names a precompiled header under cmake/pch/ that the library's sources
# share: the Qt Widgets headers are parsed once per library instead of once per
# source, which is most of the time a window's source takes to compile.
function(halvane_library name)
  cmake_parse_arguments(ARG "" "PCH" "LINK;UNITY_SKIP" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
    halvane_precompile(${name} ${ARG_PCH})
    halvane_unity(${name} ${ARG_UNITY_SKIP})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# Gives a target the precompiled header cmake/pch/<kind>.h (C++ sources only),
# or reuses the one another target already built with the same flags.
function(halvane_precompile target)
  if(NOT HALVANE_FAST_BUILD OR ARGC LESS 2)
    return()
  endif()
  set(kind ${ARGV1})
  if(ARGC GREATER 2)
    target_precompile_headers(${target} REUSE_FROM ${ARGV2})
  else()
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/${kind}.h>")
  endif()
endfunction()

# Compiles a target's sources in batches with HALVANE_FAST_BUILD, but for the
# sources named after it (relative to the current folder).
function(halvane_unity target)
  if(NOT HALVANE_FAST_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARGC GREATER 1)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
