# Embeds the public root certificate authorities into velmora_api.
#
# The bundle is Debian's "ca-certificates.crt" (override with
# -DVELMORA_CA_BUNDLE=FILE). It is turned into a C++ byte array at configure
# time and re-read whenever the bundle changes. Include this file after the
# velmora_api target is defined.
set(VELMORA_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "PEM file with the certificate authorities built into the launcher")

if(NOT TARGET velmora_api)
  message(FATAL_ERROR "cacerts.cmake must be included after velmora_api is defined")
endif()

if(NOT EXISTS ${VELMORA_CA_BUNDLE})
  message(FATAL_ERROR "Certificate bundle ${VELMORA_CA_BUNDLE} not found (set VELMORA_CA_BUNDLE)")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_CA_BUNDLE})

file(READ ${VELMORA_CA_BUNDLE} _velmora_ca_hex HEX)
string(LENGTH "${_velmora_ca_hex}" _velmora_ca_len)
math(EXPR _velmora_ca_len "${_velmora_ca_len} / 2")
# Sixteen bytes per line.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n" _velmora_ca_hex "${_velmora_ca_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _velmora_ca_bytes "${_velmora_ca_hex}")

set(_velmora_ca_source ${CMAKE_BINARY_DIR}/generated/api/ca_bundle_data.cpp)
file(CONFIGURE OUTPUT ${_velmora_ca_source} @ONLY CONTENT [=[
// Generated from @VELMORA_CA_BUNDLE@ by cmake/cacerts.cmake; do not edit.
#include "api/ca_bundle.h"

namespace velmora::api {
namespace {
const unsigned char kBundle[] = {
@_velmora_ca_bytes@
};
}  // namespace

std::string_view builtin_ca_bundle() {
  return std::string_view(reinterpret_cast<const char*>(kBundle), @_velmora_ca_len@);
}

}  // namespace velmora::api
]=])
target_sources(velmora_api PRIVATE ${_velmora_ca_source})
unset(_velmora_ca_hex)
unset(_velmora_ca_bytes)
