/*
 * Asks a serial driver for low latency at open and undoes it at close. RequestLowLatency reads the
 * serial flags through SerialInfoIo, sets ASYNC_LOW_LATENCY and reads the flags back to confirm
 * it. On refusal it also reads the adapter's sysfs latency timer for LowLatencyNote.
 * RestoreLowLatency acts only on the Enabled outcome that Request returned, so both calls need the
 * same io and fd.
 */
#include "platform/posix/serial_latency.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace isp {

int SerialInfoIo::get(int fd, serial_struct& ss) { return ioctl(fd, TIOCGSERIAL, &ss) == 0 ? 0 : errno; }

int SerialInfoIo::set(int fd, const serial_struct& ss) {
    return ioctl(fd, TIOCSSERIAL, &ss) == 0 ? 0 : errno;
}

int SerialInfoIo::latencyTimerMs(int fd) {
    // The device number names the sysfs node; no path comes from a caller's text.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    char path[96];
    // Device 4:64, for example, gives /sys/dev/char/4:64/device/latency_timer.
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/device/latency_timer", major(st.st_rdev),
                  minor(st.st_rdev));
    int f = ::open(path, O_RDONLY | O_CLOEXEC);
    if (f < 0) return -1;
    char buf[16] = {};
    // One byte is kept back so buf stays zero-terminated for strtol.
    ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0) return -1;
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    // Text "16\n" parses as 16, because strtol stops at the newline; empty text or values outside
    // 0..255 give -1.
    if (end == buf || v < 0 || v > 255) return -1;
    return static_cast<int>(v);
}

LowLatency RequestLowLatency(SerialInfoIo& io, int fd) {
    LowLatency r;
    serial_struct ss{};
    // A failed get leaves NoSerialInfo with timer -1.
    if (io.get(fd, ss) != 0) return r;
    if (ss.flags & ASYNC_LOW_LATENCY) {
        r.outcome = LowLatency::Outcome::AlreadyOn;
        return r;
    }
    serial_struct want = ss;
    want.flags |= ASYNC_LOW_LATENCY;
    serial_struct back{};
    // A driver that takes the call but drops the flag refuses it too.
    if (io.set(fd, want) == 0 && io.get(fd, back) == 0 && (back.flags & ASYNC_LOW_LATENCY)) {
        r.outcome = LowLatency::Outcome::Enabled;
        return r;
    }
    r.outcome = LowLatency::Outcome::Refused;
    // The timer is read only on refusal, the one case worthANote can report.
    r.latencyTimerMs = io.latencyTimerMs(fd);
    return r;
}

void RestoreLowLatency(SerialInfoIo& io, int fd, const LowLatency& state) {
    // AlreadyOn is skipped because the flag was set before this program touched it.
    if (state.outcome != LowLatency::Outcome::Enabled) return;
    serial_struct ss{};
    if (io.get(fd, ss) != 0 || !(ss.flags & ASYNC_LOW_LATENCY)) return;
    ss.flags &= ~ASYNC_LOW_LATENCY;
    (void)io.set(fd, ss);  // a device that went away keeps nothing anyway
}

std::string LowLatencyNote(const std::string& device, int latencyTimerMs) {
    return "Low latency not available on " + device + " (latency timer " + std::to_string(latencyTimerMs) +
           " ms): see packaging/udev";
}

}  // namespace isp
