# The libraries of the Windows build, cross-built by scripts/windows-deps.sh
# into the prefix given as TESSAROCK_WINDOWS_DEPS, as the same targets the
# Linux build gets from pkg-config and CMake's find modules. Everything is
# linked statically but OpenAL, which stays OpenAL32.dll beside the program.
# Nothing found is cached: a new prefix (new source versions) is searched again.
if(NOT TESSAROCK_WINDOWS_DEPS)
  message(FATAL_ERROR "TESSAROCK_WINDOWS_DEPS: the prefix of scripts/windows-deps.sh")
endif()

function(tessarock_windows_library target library)
  unset(TESSAROCK_LIB_${library} CACHE)
  find_library(TESSAROCK_LIB_${library} NAMES ${library} PATHS ${TESSAROCK_WINDOWS_DEPS}/lib REQUIRED NO_DEFAULT_PATH NO_CACHE)
  add_library(${target} INTERFACE IMPORTED)
  target_link_libraries(${target} INTERFACE ${TESSAROCK_LIB_${library}} ${ARGN})
  target_include_directories(${target} INTERFACE ${TESSAROCK_WINDOWS_DEPS}/include)
endfunction()

tessarock_windows_library(PkgConfig::GLFW glfw3 gdi32)
tessarock_windows_library(PkgConfig::GLEW glew32s)
target_compile_definitions(PkgConfig::GLEW INTERFACE GLEW_STATIC)
tessarock_windows_library(PkgConfig::ENET enet ws2_32 winmm)
tessarock_windows_library(PkgConfig::DEFLATE deflate)
tessarock_windows_library(PkgConfig::INIH inih)
# The import library, by its full name: -static would not take a .dll.a.
unset(TESSAROCK_OPENAL_IMPORT CACHE)
unset(TESSAROCK_OPENAL_DLL CACHE)
unset(LODEPNG_LIBRARY CACHE)
unset(STB_LIBRARY CACHE)
find_file(TESSAROCK_OPENAL_IMPORT libOpenAL32.dll.a PATHS ${TESSAROCK_WINDOWS_DEPS}/lib REQUIRED NO_DEFAULT_PATH NO_CACHE)
find_file(TESSAROCK_OPENAL_DLL OpenAL32.dll PATHS ${TESSAROCK_WINDOWS_DEPS}/bin REQUIRED NO_DEFAULT_PATH NO_CACHE)
add_library(PkgConfig::OPENAL INTERFACE IMPORTED)
target_link_libraries(PkgConfig::OPENAL INTERFACE ${TESSAROCK_OPENAL_IMPORT})
target_include_directories(PkgConfig::OPENAL INTERFACE ${TESSAROCK_WINDOWS_DEPS}/include)
add_library(glm::glm INTERFACE IMPORTED)
target_include_directories(glm::glm INTERFACE ${TESSAROCK_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${TESSAROCK_WINDOWS_DEPS}/include)
find_package(OpenGL REQUIRED)
find_package(Threads REQUIRED)
find_library(LODEPNG_LIBRARY lodepng PATHS ${TESSAROCK_WINDOWS_DEPS}/lib REQUIRED NO_DEFAULT_PATH NO_CACHE)
find_library(STB_LIBRARY stb PATHS ${TESSAROCK_WINDOWS_DEPS}/lib REQUIRED NO_DEFAULT_PATH NO_CACHE)
set(LODEPNG_INCLUDE_DIR ${TESSAROCK_WINDOWS_DEPS}/include)
set(STB_INCLUDE_DIR ${TESSAROCK_WINDOWS_DEPS}/include/stb)
list(APPEND CMAKE_PREFIX_PATH ${TESSAROCK_WINDOWS_DEPS})

# No runtime DLLs to ship: the C and C++ runtimes and the threads library are
# linked into every program.
add_link_options(-static)
