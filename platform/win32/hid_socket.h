#pragma once
// The simulated HID bus on Windows (ISP_HID_BUS=tcp:127.0.0.1:<port> or tcp:[::1]:<port>): the
// protocol and the bus of platform/hid_stream_bus.h over a Winsock TCP connection to a loopback
// address. Windows has no Unix socket for a plain path; such an address is refused with the form
// to use instead.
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
