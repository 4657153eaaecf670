#pragma once
// The simulated HID bus on POSIX (ISP_HID_BUS): a Unix stream socket at a path, or TCP to a
// loopback address (tcp:127.0.0.1:<port>, tcp:[::1]:<port>). The protocol and the bus are in
// platform/hid_stream_bus.h; this is the stream under them.
#include <string>

#include "platform/hid_stream_bus.h"

namespace isp {

// The connection to the bus at `address`, or none with the reason.
HidBusConnection ConnectHidBusSocket(const std::string& address);

class SocketHidBus : public StreamHidBus {
public:
    // Connects to the server and waits (at most readyTimeoutMs) for its first device list.
    SocketHidBus(IEventLoop& loop, const std::string& address, uint32_t readyTimeoutMs = 2000,
                 uint32_t openTimeoutMs = 2000)
        : StreamHidBus(loop, ConnectHidBusSocket(address), readyTimeoutMs, openTimeoutMs) {}
};

}  // namespace isp
