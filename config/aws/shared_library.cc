/*
 * Opens a library with dlopen and turns a failure into text for the caller.
 */
#include "config/aws/shared_library.h"

namespace bc::paramstore::detail {

void* OpenSharedLibrary(const char* soname, const char* what,
                        std::string& failure) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message once read, so the pointer is kept.
    const char* why = dlerror();
    failure = std::string("cannot load ") + what + ": " +
              (why != nullptr ? why : "unknown error");
  }
  return library;
}

}  // namespace bc::paramstore::detail
