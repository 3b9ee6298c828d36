# lwIP, the userspace TCP/IP stack of korvane-mesh's WireGuard node, built
# from its sources with our own options (mesh/lwip). The tree never holds
# the stack's sources; the build takes them from one of:
#   KV_LWIP_SOURCE_DIR  an unpacked lwIP 2.1 tree (the folder holding src/)
#   KV_LWIP_ARCHIVE     the pinned release archive below: its SHA-256 is
#                       checked, then it is unpacked into the build folder
# With neither, the archive is taken from where tools/setup.sh keeps it
# (${XDG_CACHE_HOME:-~/.cache}/korvane). Without any of them the build says
# so and carries the stand-in node only.
#
# The pinned archive is the lwIP 2.1.3 release as Debian ships its source
# (`apt-get source lwip`: the upstream tree without its generated API
# documentation); Debian's signed source description lists the same SHA-256.
# docs/MESH.md says where to get it on macOS.
#
# Defines kv_lwip (a static library: the stack's core and IPv4, and our
# sys_arch) and sets KV_LWIP_FOUND.

set(KV_LWIP_SOURCE_DIR "" CACHE PATH "An unpacked lwIP 2.1 source tree (the folder that holds src/)")
set(KV_LWIP_ARCHIVE "" CACHE FILEPATH "The pinned lwIP source archive (lwip_2.1.3+dfsg1.orig.tar.xz)")
set(kv_lwip_archive_name "lwip_2.1.3+dfsg1.orig.tar.xz")
set(kv_lwip_archive_sha256 "0a8276d09fc4e97bbba2f953d74af2388fc2195ea156be9d7589e297a68fde24")

set(KV_LWIP_FOUND FALSE)
set(kv_lwip_root "")
if(KV_LWIP_SOURCE_DIR)
  set(kv_lwip_root "${KV_LWIP_SOURCE_DIR}")
else()
  set(kv_lwip_archive "${KV_LWIP_ARCHIVE}")
  if(NOT kv_lwip_archive)
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
      set(kv_lwip_cached "$ENV{XDG_CACHE_HOME}/korvane/${kv_lwip_archive_name}")
    else()
      set(kv_lwip_cached "$ENV{HOME}/.cache/korvane/${kv_lwip_archive_name}")
    endif()
    if(EXISTS "${kv_lwip_cached}")
      set(kv_lwip_archive "${kv_lwip_cached}")
    endif()
  endif()
  if(kv_lwip_archive)
    if(NOT EXISTS "${kv_lwip_archive}")
      message(FATAL_ERROR "KV_LWIP_ARCHIVE: ${kv_lwip_archive} does not exist")
    endif()
    file(SHA256 "${kv_lwip_archive}" kv_lwip_sha256)
    if(NOT kv_lwip_sha256 STREQUAL kv_lwip_archive_sha256)
      message(FATAL_ERROR "${kv_lwip_archive}: SHA-256 ${kv_lwip_sha256}, expected ${kv_lwip_archive_sha256} "
                          "(${kv_lwip_archive_name}); remove it and fetch it again")
    endif()
    # Unpacked once per build folder; again only when the archive changes.
    set(kv_lwip_unpacked "${CMAKE_BINARY_DIR}/_deps/lwip")
    set(kv_lwip_stamp "${kv_lwip_unpacked}/.sha256")
    set(kv_lwip_have "")
    if(EXISTS "${kv_lwip_stamp}")
      file(READ "${kv_lwip_stamp}" kv_lwip_have)
    endif()
    if(NOT kv_lwip_have STREQUAL kv_lwip_sha256)
      file(REMOVE_RECURSE "${kv_lwip_unpacked}")
      file(ARCHIVE_EXTRACT INPUT "${kv_lwip_archive}" DESTINATION "${kv_lwip_unpacked}")
      file(WRITE "${kv_lwip_stamp}" "${kv_lwip_sha256}")
    endif()
    set(kv_lwip_root "${kv_lwip_unpacked}/lwip-2.1.3")
  endif()
endif()

if(NOT kv_lwip_root)
  message(STATUS "lwIP sources not found (tools/setup.sh fetches them; see docs/MESH.md): "
                 "korvane-mesh is built with the stand-in node only")
  return()
endif()

set(kv_lwip_init_h "${kv_lwip_root}/src/include/lwip/init.h")
if(NOT EXISTS "${kv_lwip_init_h}")
  message(FATAL_ERROR "${kv_lwip_root} is not an lwIP source tree (no src/include/lwip/init.h)")
endif()
file(STRINGS "${kv_lwip_init_h}" kv_lwip_version REGEX "#define LWIP_VERSION_(MAJOR|MINOR|REVISION) ")
string(REGEX REPLACE "[^0-9;]*([0-9]+)[^;]*" "\\1" kv_lwip_version "${kv_lwip_version}")
string(REPLACE ";" "." kv_lwip_version "${kv_lwip_version}")
if(NOT kv_lwip_version MATCHES "^2\\.1\\.[0-9]+$")
  message(FATAL_ERROR "${kv_lwip_root} holds lwIP ${kv_lwip_version}; mesh/lwip/lwipopts.h is written for 2.1")
endif()
message(STATUS "lwIP ${kv_lwip_version} from ${kv_lwip_root}")

set(kv_lwip_core init.c def.c inet_chksum.c ip.c mem.c memp.c netif.c pbuf.c tcp.c tcp_in.c tcp_out.c timeouts.c)
set(kv_lwip_ipv4 ip4.c ip4_addr.c icmp.c)
list(TRANSFORM kv_lwip_core PREPEND "${kv_lwip_root}/src/core/")
list(TRANSFORM kv_lwip_ipv4 PREPEND "${kv_lwip_root}/src/core/ipv4/")
# The stack's own code, compiled as its authors wrote it: our warnings are
# not its concern.
set_source_files_properties(${kv_lwip_core} ${kv_lwip_ipv4} PROPERTIES COMPILE_OPTIONS -w)
add_library(kv_lwip STATIC ${kv_lwip_core} ${kv_lwip_ipv4} ${CMAKE_CURRENT_LIST_DIR}/../mesh/lwip/sys_arch.cpp)
target_include_directories(kv_lwip PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../mesh/lwip)
target_include_directories(kv_lwip SYSTEM PUBLIC "${kv_lwip_root}/src/include")
target_link_libraries(kv_lwip PRIVATE kv_mesh_wg)
set(KV_LWIP_FOUND TRUE)
