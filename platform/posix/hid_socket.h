#pragma once
// The simulated HID bus: the HID devices of a server on a Unix stream socket instead of the
// system's (ISP_HID_BUS=<path>; `isp-devsim --hid-bus <path>` serves one).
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
// device is gone; a line that is unknown or malformed is ignored.
//
// A reader thread of its own reads the socket and hands every event to the loop thread through
// IEventLoop::post, in arrival order, as the hidapi reader does; only the answer to an open is
// taken by the open() that waits for it (at most openTimeoutMs).
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/hid.h"

namespace isp {

class SocketHidBus : public IHidBus {
public:
    // Connects to the server and waits (at most readyTimeoutMs) for its first device list.
    SocketHidBus(IEventLoop& loop, const std::string& socketPath, uint32_t readyTimeoutMs = 2000,
                 uint32_t openTimeoutMs = 2000);
    ~SocketHidBus() override;
    SocketHidBus(const SocketHidBus&) = delete;
    SocketHidBus& operator=(const SocketHidBus&) = delete;

    // False when the server could not be reached.
    bool available() const override;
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
