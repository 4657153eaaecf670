#pragma once
// Low latency on USB-serial adapters.
//
// Adapters hand received bytes to the host when their buffer fills or their latency timer runs out
// (16 ms by default on the common bridge chips), so every short reply waits for the timer. The port
// asks the driver for low latency (ASYNC_LOW_LATENCY through TIOCGSERIAL/TIOCSSERIAL) at open and
// clears the flag again at close when it set it. Pseudo-terminals have no serial information
// and are left alone; on-board UARTs accept the flag.
#include <linux/serial.h>

#include <string>

namespace isp {

// The driver calls, replaceable in tests. Each returns 0 or an errno value.
class SerialInfoIo {
public:
    virtual ~SerialInfoIo() = default;
    virtual int get(int fd, serial_struct& ss);
    virtual int set(int fd, const serial_struct& ss);
    // The adapter's latency timer in ms (sysfs latency_timer of the device behind fd); -1 when the
    // device has none.
    virtual int latencyTimerMs(int fd);
};

struct LowLatency {
    enum class Outcome {
        NoSerialInfo,  // not a serial driver with flags (pseudo-terminal): nothing done
        AlreadyOn,     // the flag was set before: nothing to undo
        Enabled,       // set now; Restore clears it again
        Refused,       // the driver did not take the flag
    };
    Outcome outcome = Outcome::NoSerialInfo;
    // Latency timer of a refusing adapter in ms (-1: the device has none).
    int latencyTimerMs = -1;

    // The operator can do better: the driver refused and the adapter's timer holds replies back.
    bool worthANote() const { return outcome == Outcome::Refused && latencyTimerMs > 1; }
};

LowLatency RequestLowLatency(SerialInfoIo& io, int fd);
// Clears the flag again when RequestLowLatency set it; other flag changes since then are kept.
void RestoreLowLatency(SerialInfoIo& io, int fd, const LowLatency& state);

// The status line for a refusing adapter.
std::string LowLatencyNote(const std::string& device, int latencyTimerMs);

}  // namespace isp
