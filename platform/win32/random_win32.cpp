#include "platform/win32/random_win32.h"

#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <cstdlib>

namespace isp {

WinRandom::WinRandom() {
    auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    gen_.seed(static_cast<uint32_t>(t ^ (t >> 32)));
}

void WinRandom::secureBytes(uint8_t* out, unsigned n) {
    if (n == 0) return;
    // The system's preferred generator; a failure must not let a nonce become predictable.
    if (BCryptGenRandom(nullptr, out, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) std::abort();
}

}  // namespace isp
