# The libraries that read outside input on our behalf (LodePNG: pictures,
# libdeflate: map downloads, inih: config.ini, ENet: every datagram), compiled
# from Debian's source packages with the fuzz build's flags (sanitizers and
# coverage) in place of Debian's compiled copies, so that the fuzzers see and
# steer by the branches inside them and the sanitizers check their memory use.
#
# The sources are those of the installed -dev packages at exactly their
# versions (scripts/debian-source.sh: fetched once into a cache keyed by
# version, checked and unpacked there); each library is built the way Debian's
# package builds it (the same files and configuration defines), so the code
# fuzzed is the code the client runs.
#
# Included from the fuzz section of CMakeLists.txt after tessarock_core exists:
# the core library, and everything that links it (client, tests, tools,
# fuzzers of this build), then links these copies instead. The asset
# generator keeps the system LodePNG: it writes our own pictures and reads none.

set(TESSAROCK_DEBIAN_SOURCE_CACHE "" CACHE PATH
  "Where Debian source packages are kept (default: ~/.cache/tessarock/debian-source)")
if(TESSAROCK_DEBIAN_SOURCE_CACHE)
  set(fuzz_source_cache ${TESSAROCK_DEBIAN_SOURCE_CACHE})
elseif(DEFINED ENV{HOME})
  set(fuzz_source_cache $ENV{HOME}/.cache/tessarock/debian-source)
else()
  set(fuzz_source_cache ${CMAKE_BINARY_DIR}/debian-source)
endif()

# The unpacked source tree of the package that installed `package`.
function(tessarock_debian_source out package)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh ${package} ${fuzz_source_cache}
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "fuzz build: no Debian source for ${package} (see the lines above)")
  endif()
  message(STATUS "fuzz build: ${package} from ${dir}")
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# Replaces `old` by `new` in what a target links, for itself and its users.
function(tessarock_fuzz_swap_link target old new)
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${prop})
    if(NOT libs)
      continue()
    endif()
    list(FIND libs "${old}" at)
    if(at LESS 0)
      message(FATAL_ERROR "fuzz build: ${target} does not link ${old}")
    endif()
    list(REMOVE_AT libs ${at})
    list(INSERT libs ${at} ${new})
    set_target_properties(${target} PROPERTIES ${prop} "${libs}")
  endforeach()
endfunction()

tessarock_debian_source(lodepng_dir liblodepng-dev)
add_library(tessarock_fuzz_lodepng STATIC ${lodepng_dir}/lodepng.cpp)
target_include_directories(tessarock_fuzz_lodepng PUBLIC ${lodepng_dir})

# libdeflate's Makefile: every library file, the CPU feature probes, hidden symbols.
tessarock_debian_source(deflate_dir libdeflate-dev)
file(GLOB deflate_sources ${deflate_dir}/lib/*.c ${deflate_dir}/lib/*/cpu_features.c)
add_library(tessarock_fuzz_deflate STATIC ${deflate_sources})
target_include_directories(tessarock_fuzz_deflate PUBLIC ${deflate_dir})
target_compile_definitions(tessarock_fuzz_deflate PRIVATE _ANSI_SOURCE)
target_compile_options(tessarock_fuzz_deflate PRIVATE -fvisibility=hidden)

# Debian's inih build passes line numbers to the handler (an extra argument
# that our four-argument handler ignores).
tessarock_debian_source(inih_dir libinih-dev)
add_library(tessarock_fuzz_inih STATIC ${inih_dir}/ini.c)
target_include_directories(tessarock_fuzz_inih PUBLIC ${inih_dir})
target_compile_definitions(tessarock_fuzz_inih PRIVATE INI_HANDLER_LINENO=1)

# ENet's configure finds all of these in glibc.
tessarock_debian_source(enet_dir libenet-dev)
add_library(tessarock_fuzz_enet STATIC
  ${enet_dir}/callbacks.c ${enet_dir}/compress.c ${enet_dir}/host.c ${enet_dir}/list.c
  ${enet_dir}/packet.c ${enet_dir}/peer.c ${enet_dir}/protocol.c ${enet_dir}/unix.c)
target_include_directories(tessarock_fuzz_enet PUBLIC ${enet_dir}/include)
# Idioms of ENet's that UndefinedBehaviorSanitizer reports in every session,
# their checks off for ENet only (AddressSanitizer still checks every access
# there): bit windows and the range decoder shift int values into the sign bit
# (`1 << (index % 32)`, `*inData++ << 24`: the shift-base check; compilers give
# the intended 32-bit value); protocol.c takes a header field's offset as
# `&((ENetProtocolHeader *) 0)->sentTime` (the null and object-size checks, off
# for that file only); peer.c takes `&peer->channels[0xFF]` of a peer that has
# no channels before it looks at the channel id (pointer-overflow, that file only).
target_compile_options(tessarock_fuzz_enet PRIVATE -fno-sanitize=shift-base)
set_source_files_properties(${enet_dir}/protocol.c PROPERTIES COMPILE_OPTIONS -fno-sanitize=null,object-size)
set_source_files_properties(${enet_dir}/peer.c PROPERTIES COMPILE_OPTIONS -fno-sanitize=pointer-overflow)
target_compile_definitions(tessarock_fuzz_enet PRIVATE
  HAS_GETADDRINFO HAS_GETNAMEINFO HAS_GETHOSTBYADDR_R HAS_GETHOSTBYNAME_R HAS_POLL HAS_FCNTL
  HAS_INET_PTON HAS_INET_NTOP HAS_MSGHDR_FLAGS HAS_SOCKLEN_T)

foreach(lib tessarock_fuzz_lodepng tessarock_fuzz_deflate tessarock_fuzz_inih tessarock_fuzz_enet)
  target_compile_options(${lib} PRIVATE -w)  # their warnings are Debian's business
endforeach()

tessarock_fuzz_swap_link(tessarock_core "${LODEPNG_LIBRARY}" tessarock_fuzz_lodepng)
tessarock_fuzz_swap_link(tessarock_core PkgConfig::DEFLATE tessarock_fuzz_deflate)
tessarock_fuzz_swap_link(tessarock_core PkgConfig::INIH tessarock_fuzz_inih)
tessarock_fuzz_swap_link(tessarock_core PkgConfig::ENET tessarock_fuzz_enet)
