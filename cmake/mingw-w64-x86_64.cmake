# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# variant, which gives std::thread and std::mutex). TESSAROCK_WINDOWS_DEPS,
# when set, is the prefix holding the cross-built libraries
# (scripts/windows-deps.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSAROCK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSAROCK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSAROCK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSAROCK_MINGW}-windres)
set(CMAKE_AR ${TESSAROCK_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TESSAROCK_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Carried into try_compile projects, which see only the toolchain file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSAROCK_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TESSAROCK_MINGW})
if(TESSAROCK_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TESSAROCK_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The ISO printf family (%zu, %lld) instead of the system's own, for our
# code and every library alike.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
