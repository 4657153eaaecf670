#include "platform/posix/random_posix.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace isp {

OsRandom::OsRandom() {
    auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    gen_.seed(static_cast<uint32_t>(t ^ (t >> 32)));
}

void OsRandom::secureBytes(uint8_t* out, unsigned n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = getrandom(out + done, n - done, 0);
        if (r > 0) {
            done += static_cast<size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            // No kernel source at all: a nonce must not silently become predictable.
            std::abort();
        }
    }
}

}  // namespace isp
