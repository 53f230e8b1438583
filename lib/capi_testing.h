// Test hooks of the C interface; not part of the installed interface.
#pragma once

namespace bc::capi {

// Puts the interface back to before its first set-up, so that one test
// process can try many set-ups. No digest may run meanwhile.
void ResetForTesting();

}  // namespace bc::capi
