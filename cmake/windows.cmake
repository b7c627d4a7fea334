# The Windows build (cmake/mingw-w64.cmake): the libraries the Linux build
# takes from Debian's packages come from the static MinGW-w64 builds of
# scripts/windows/third-party.sh instead, under the same target and variable
# names, so that src/CMakeLists.txt declares each module's dependencies once
# for both systems.
if(NOT VELMORA_WIN_PREFIXES)
  message(FATAL_ERROR "VELMORA_WIN_PREFIXES is empty: run scripts/build-windows.sh, "
                      "or pass the prefixes that scripts/windows/third-party.sh lists")
endif()

# One executable each, importing only system DLLs: the C and C++ runtimes
# and winpthread are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

# <windows.h> without its min and max macros, which break std::min and
# std::max, and without the rarely used parts (old Winsock among them).
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# A pkg-config module of a static library as an imported target, with the
# flags of its private dependencies (pkg-config --static): Windows system
# libraries such as ws2_32 or gdi32, macros such as CURL_STATICLIB.
function(velmora_static_package target module)
  string(MAKE_C_IDENTIFIER "VELMORA_PC_${module}" var)
  pkg_check_modules(${var} REQUIRED QUIET ${module})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${var}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_DIRECTORIES "${${var}_STATIC_LIBRARY_DIRS}"
    INTERFACE_LINK_LIBRARIES "${${var}_STATIC_LIBRARIES}"
    INTERFACE_LINK_OPTIONS "${${var}_STATIC_LDFLAGS_OTHER}")
  message(STATUS "Windows: ${module} ${${var}_VERSION} (${${var}_PREFIX})")
endfunction()

# HTTP and HTTPS through libcurl with Schannel: the client keeps one code
# path on both systems.
velmora_static_package(CURL::libcurl libcurl)
velmora_static_package(PkgConfig::ZSTD libzstd)
velmora_static_package(PkgConfig::SODIUM libsodium)
velmora_static_package(PkgConfig::IDN2 libidn2)
velmora_static_package(PkgConfig::GLFW glfw3)
# libunistring has no pkg-config file; its headers are not in a system folder
# here, so the variable the modules use names a target that carries them.
find_library(VELMORA_UNISTRING_LIBRARY unistring REQUIRED)
find_path(VELMORA_UNISTRING_INCLUDE_DIR unistr.h REQUIRED)
add_library(velmora::unistring INTERFACE IMPORTED GLOBAL)
set_target_properties(velmora::unistring PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_UNISTRING_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES ${VELMORA_UNISTRING_LIBRARY})
set(UNISTRING_LIB velmora::unistring)

# Header-only libraries, copied from their Debian packages.
find_path(VELMORA_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_JSON_INCLUDE_DIR})

# The launcher's icon (drawn by src/main/icon.cpp), its version and its
# application manifest, compiled with windres.
include(${CMAKE_CURRENT_LIST_DIR}/windows-resources.cmake)
