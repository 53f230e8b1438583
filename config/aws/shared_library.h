// Shared libraries opened on first use instead of being linked. The
// Parameter Store client is the only user of libcurl and of OpenSSL's HMAC
// and SHA-256, and most runs never reach it; loading those libraries, or
// linking OpenSSL's provider machinery statically, at start-up cost more
// than a whole run over a short input.
#pragma once

#include <dlfcn.h>

#include <string>

namespace bc::paramstore::detail {

// Opens the library by its soname; it is never closed. On failure returns
// null and sets `failure` to a message naming `what`.
void* OpenSharedLibrary(const char* soname, const char* what,
                        std::string& failure);

// Looks up one function; false if the library lacks it.
template <typename F>
bool ResolveFunction(void* library, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(library, name));
  return fn != nullptr;
}

}  // namespace bc::paramstore::detail
