# Embeds the public root certificate authorities into velmora_api.
#
# The roots are Debian's: those of the ca-certificates package, one PEM file
# each in /usr/share/ca-certificates/mozilla (-DVELMORA_CA_DIR=FOLDER for
# another folder of *.crt files with one certificate each). They are taken
# from the package's own files, not from /etc/ssl/certs/ca-certificates.crt,
# which also holds what the build machine's administrator added (a company
# proxy's root, say) and lacks what was deselected there.
#
# Left out of the set:
# - the roots named below (by the common name of their subject): those that
#   the browsers no longer trust for TLS;
# - roots that have expired when the build is configured.
# openssl reads the certificates' subjects and dates. The configure output
# names the package and its version, the number of roots kept, and each root
# left out with the reason. The kept roots become a C++ byte array at
# configure time, made again whenever a file of the folder changes.
#
# Include this file after the velmora_api target is defined.
set(VELMORA_CA_DIR /usr/share/ca-certificates/mozilla CACHE PATH
    "Folder of PEM root certificates (*.crt, one each) from which the built-in set is made")

# The roots left out whatever their dates, by subject common name.
set(_velmora_ca_distrusted
  # TrustCor Systems: distrusted by Mozilla, which removed the roots from
  # its store.
  "TrustCor ECA-1"
  "TrustCor RootCert CA-1"
  "TrustCor RootCert CA-2"
  # E-Tugra: distrusted by Mozilla, which removed the roots from its store.
  "E-Tugra Certification Authority"
  "E-Tugra Global Root CA ECC v3"
  "E-Tugra Global Root CA RSA v3"
  # Entrust: Mozilla and Chrome accept no TLS certificate from these roots
  # issued after November 2024, and every one issued before has run out
  # since (a TLS certificate is valid for at most 398 days).
  "Entrust.net Certification Authority (2048)"
  "Entrust Root Certification Authority"
  "Entrust Root Certification Authority - EC1"
  "Entrust Root Certification Authority - G2"
  "Entrust Root Certification Authority - G4")

if(NOT TARGET velmora_api)
  message(FATAL_ERROR "cacerts.cmake must be included after velmora_api is defined")
endif()

file(GLOB _velmora_ca_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${VELMORA_CA_DIR}/*.crt")
list(SORT _velmora_ca_files)
if(NOT _velmora_ca_files)
  message(FATAL_ERROR "No root certificates (*.crt) in ${VELMORA_CA_DIR} (install ca-certificates or set VELMORA_CA_DIR)")
endif()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_velmora_ca_files})
find_program(VELMORA_OPENSSL openssl REQUIRED)

# Where the roots come from: the package that owns the folder, and its
# version.
set(_velmora_ca_source "${VELMORA_CA_DIR}")
execute_process(COMMAND dpkg-query -S "${VELMORA_CA_DIR}" OUTPUT_VARIABLE _velmora_ca_owner
                RESULT_VARIABLE _velmora_ca_rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_velmora_ca_rc EQUAL 0 AND _velmora_ca_owner MATCHES "^([^:, ]+): ")
  set(_velmora_ca_package ${CMAKE_MATCH_1})
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${_velmora_ca_package} OUTPUT_VARIABLE _velmora_ca_version
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_velmora_ca_source "${_velmora_ca_package} ${_velmora_ca_version} (${VELMORA_CA_DIR})")
endif()

# Every file's certificate, in the order of the file names.
set(_velmora_ca_pems "")
set(_velmora_ca_all "")
foreach(_file IN LISTS _velmora_ca_files)
  file(READ ${_file} _pem)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" _begins "${_pem}")
  list(LENGTH _begins _count)
  if(NOT _count EQUAL 1)
    message(FATAL_ERROR "${_file} holds ${_count} certificates, not one")
  endif()
  string(STRIP "${_pem}" _pem)
  list(APPEND _velmora_ca_pems "${_pem}")
  string(APPEND _velmora_ca_all "${_pem}\n")
endforeach()
set(_velmora_ca_candidates ${CMAKE_BINARY_DIR}/generated/api/ca-candidates.pem)
file(WRITE ${_velmora_ca_candidates} "${_velmora_ca_all}")

# Their subjects and end dates, in the same order: each certificate's text
# has its "Not After" line followed by its "Subject" line.
execute_process(COMMAND ${VELMORA_OPENSSL} storeutl -noout -text -certs ${_velmora_ca_candidates}
                OUTPUT_VARIABLE _velmora_ca_text ERROR_VARIABLE _velmora_ca_error RESULT_VARIABLE _velmora_ca_rc)
if(NOT _velmora_ca_rc EQUAL 0)
  message(FATAL_ERROR "openssl cannot read the root certificates of ${VELMORA_CA_DIR}: ${_velmora_ca_error}")
endif()
# Characters that a CMake list would take apart.
string(REPLACE ";" "," _velmora_ca_text "${_velmora_ca_text}")
string(REPLACE "[" "(" _velmora_ca_text "${_velmora_ca_text}")
string(REPLACE "]" ")" _velmora_ca_text "${_velmora_ca_text}")
string(REGEX MATCHALL "Not After : [^\n]*\n[ \t]*Subject: [^\n]*" _velmora_ca_facts "${_velmora_ca_text}")
list(LENGTH _velmora_ca_facts _velmora_ca_total)
list(LENGTH _velmora_ca_pems _count)
if(NOT _velmora_ca_total EQUAL _count)
  message(FATAL_ERROR "openssl described ${_velmora_ca_total} of the ${_count} certificates in ${VELMORA_CA_DIR}")
endif()

string(TIMESTAMP _velmora_ca_now "%Y%m%d%H%M%S" UTC)
set(_velmora_ca_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(_velmora_ca_kept "")
set(_velmora_ca_kept_count 0)
set(_velmora_ca_left_out "")
set(_velmora_ca_unmatched ${_velmora_ca_distrusted})
math(EXPR _last "${_velmora_ca_total} - 1")
foreach(_i RANGE ${_last})
  list(GET _velmora_ca_facts ${_i} _facts)
  list(GET _velmora_ca_pems ${_i} _pem)
  if(NOT _facts MATCHES "Not After : ([A-Z][a-z][a-z]) +([0-9]+) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([0-9]+) GMT")
    message(FATAL_ERROR "Unexpected end date in ${_facts}")
  endif()
  list(FIND _velmora_ca_months ${CMAKE_MATCH_1} _month)
  math(EXPR _month "${_month} + 1")
  string(LENGTH "${CMAKE_MATCH_2}" _day_digits)
  set(_day ${CMAKE_MATCH_2})
  if(_day_digits EQUAL 1)
    set(_day "0${_day}")
  endif()
  if(_month LESS 10)
    set(_month "0${_month}")
  endif()
  set(_year ${CMAKE_MATCH_6})
  set(_end "${_year}${_month}${_day}${CMAKE_MATCH_3}${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
  string(REGEX REPLACE ".*\n[ \t]*Subject: " "" _subject "${_facts}")
  # The common name, or the whole subject for a root without one.
  set(_name "${_subject}")
  if(_subject MATCHES "(^|, )CN ?= ?(.*)$")
    string(REGEX REPLACE ", [A-Za-z][A-Za-z0-9]* ?=.*$" "" _name "${CMAKE_MATCH_2}")
  endif()

  list(FIND _velmora_ca_distrusted "${_name}" _distrusted)
  if(_distrusted GREATER -1)
    list(APPEND _velmora_ca_left_out "${_name} (no longer trusted by the browsers)")
    list(REMOVE_ITEM _velmora_ca_unmatched "${_name}")
  elseif(_end STRLESS _velmora_ca_now)
    list(APPEND _velmora_ca_left_out "${_name} (expired ${_year}-${_month}-${_day})")
  else()
    string(APPEND _velmora_ca_kept "${_pem}\n")
    math(EXPR _velmora_ca_kept_count "${_velmora_ca_kept_count} + 1")
  endif()
endforeach()

message(STATUS "Built-in root authorities: ${_velmora_ca_kept_count} of ${_velmora_ca_total} from ${_velmora_ca_source}")
foreach(_root IN LISTS _velmora_ca_left_out)
  message(STATUS "  left out: ${_root}")
endforeach()
foreach(_root IN LISTS _velmora_ca_unmatched)
  message(WARNING "The root \"${_root}\" to leave out is not in ${VELMORA_CA_DIR}: is the list in cmake/cacerts.cmake out of date?")
endforeach()

set(_velmora_ca_bundle ${CMAKE_BINARY_DIR}/generated/api/ca-bundle.pem)
file(WRITE ${_velmora_ca_bundle} "${_velmora_ca_kept}")
file(READ ${_velmora_ca_bundle} _velmora_ca_hex HEX)
string(LENGTH "${_velmora_ca_hex}" _velmora_ca_len)
math(EXPR _velmora_ca_len "${_velmora_ca_len} / 2")
# Sixteen bytes per line.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n" _velmora_ca_hex "${_velmora_ca_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _velmora_ca_bytes "${_velmora_ca_hex}")

set(_velmora_ca_data ${CMAKE_BINARY_DIR}/generated/api/ca_bundle_data.cpp)
file(CONFIGURE OUTPUT ${_velmora_ca_data} @ONLY CONTENT [=[
// Generated by cmake/cacerts.cmake from @_velmora_ca_source@:
// @_velmora_ca_kept_count@ of @_velmora_ca_total@ roots; do not edit.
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
target_sources(velmora_api PRIVATE ${_velmora_ca_data})
unset(_velmora_ca_hex)
unset(_velmora_ca_bytes)
unset(_velmora_ca_text)
unset(_velmora_ca_pems)
unset(_velmora_ca_all)
unset(_velmora_ca_kept)
