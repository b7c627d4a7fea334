// The certificate authorities the launcher trusts: the public root set
// embedded into the program at build time (PEM). The system's own store is
// never read at run time.
#pragma once

#include <string_view>

namespace velmora::api {

// The embedded PEM bundle; static data, safe on any thread.
std::string_view builtin_ca_bundle();

}  // namespace velmora::api
