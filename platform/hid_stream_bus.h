#pragma once
// The simulated HID bus: the HID devices of a server reached over a byte stream instead of the
// system's (ISP_HID_BUS=<address>; `isp-devsim --hid-bus <address>` serves one). The stream is a
// Unix stream socket (`<path>`, POSIX only) or TCP to a loopback address (`tcp:127.0.0.1:<port>`,
// `tcp:[::1]:<port>`); each system supplies its own stream (platform/<os>/hid_socket.*), the
// protocol and the bus are the same everywhere and live here.
//
// The protocol, ASCII lines ending in "\n" with fields separated by one space, byte strings and
// texts as hex ("-" for empty):
//   server -> program  dev <id> <vid> <pid> <inlen> <outlen> <product> <serial> <manufacturer>
//                      <location>     a present device (after the connect, then per arrival)
//                      ready          once, after the first dev lines
//                      gone <id>      removed
//                      open-ok <id> / open-fail <id>   answers to open
//                      in <id> <bytes>  an input report, first byte the report number
//   program -> server  open <id>, close <id>, out <id> <bytes>
// <id> is 1..32 of [A-Za-z0-9._:-] and new for every attachment. A closed connection means every
// device is gone; a line that is unknown or malformed is ignored, a line longer than 8 KiB is
// dropped whole.
//
// A reader thread of its own reads the stream and hands every event to the loop thread through
// IEventLoop::post, in arrival order, as the hidapi reader does; only the answer to an open is
// taken by the open() that waits for it (at most openTimeoutMs).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/hid.h"

namespace isp {

// The connection to the bus's server, as a system offers it.
class HidBusStream {
public:
    virtual ~HidBusStream() = default;
    // Blocks until bytes come; 0 when the peer closed, on an error, or after interrupt().
    virtual size_t receive(char* buffer, size_t size) = 0;
    // All of it, or false when the connection is gone. Loop thread only.
    virtual bool send(const char* data, size_t size) = 0;
    // From another thread: a receive that blocks returns at once, and every later one returns 0.
    virtual void interrupt() = 0;
};

// Where ISP_HID_BUS points. Only numeric loopback addresses are ever taken for TCP.
struct HidBusAddress {
    bool tcp = false;
    std::string path;            // the Unix socket's path (not tcp)
    bool ipv6 = false;           // ::1 (tcp)
    uint8_t ipv4[4] = {0, 0, 0, 0};  // 127.x.y.z (tcp, not ipv6)
    uint16_t port = 0;           // tcp
};

// The address of `text`, or nullopt with the reason in `why` (a host that is a name or not a
// loopback address, a malformed tcp: form, a port out of range).
std::optional<HidBusAddress> ParseHidBusAddress(const std::string& text, std::string& why);

// A connected stream, or none with the reason.
struct HidBusConnection {
    std::unique_ptr<HidBusStream> stream;
    std::string error;
};

class StreamHidBus : public IHidBus {
public:
    // Takes the connection and waits (at most readyTimeoutMs) for the server's first device list.
    StreamHidBus(IEventLoop& loop, HidBusConnection connection, uint32_t readyTimeoutMs = 2000,
                 uint32_t openTimeoutMs = 2000);
    ~StreamHidBus() override;
    StreamHidBus(const StreamHidBus&) = delete;
    StreamHidBus& operator=(const StreamHidBus&) = delete;

    // False when the server could not be reached (error() says why) or has gone.
    bool available() const override;
    // Why the bus could not be reached; empty when it was.
    const std::string& error() const;
    std::vector<HidDeviceInfo> enumerate() override;
    HidHandle open(const std::string& path) override;
    void close(HidHandle h) override;
    bool write(HidHandle h, const std::vector<uint8_t>& report, std::string& error,
               uint32_t& errorCode) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace isp
