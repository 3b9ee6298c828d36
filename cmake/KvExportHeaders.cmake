# kv_export_headers(<target> [FOLDERS <dir>...] [HEADERS <file>...] [EXCLUDE <file>...])
#
# Makes a library export only its own headers. They are linked, path and
# all, into an include directory that belongs to this library alone
# (<build>/include/<target>), and that directory becomes the library's
# public include directory: a file sees another library's headers only by
# linking that library, and still writes "rpc/hmac.h" as before. FOLDERS
# takes every header of a folder of the current source directory; HEADERS
# names single headers (for folders that several libraries share), relative
# to the current source directory; EXCLUDE leaves out what FOLDERS found
# that another library of the same folder exports.
function(kv_export_headers target)
  cmake_parse_arguments(X "" "" "FOLDERS;HEADERS;EXCLUDE" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(src ${CMAKE_CURRENT_SOURCE_DIR})
  set(headers ${X_HEADERS})
  foreach(folder ${X_FOLDERS})
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${src} ${src}/${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()
  if(X_EXCLUDE)
    list(REMOVE_ITEM headers ${X_EXCLUDE})
  endif()
  # Made anew each time, so a header that moved or went is not left behind.
  file(REMOVE_RECURSE ${root})
  foreach(h ${headers})
    if(NOT EXISTS ${src}/${h})
      message(FATAL_ERROR "kv_export_headers(${target}): no header ${src}/${h}")
    endif()
    get_filename_component(dir ${root}/${h} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${src}/${h} ${root}/${h} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
