#pragma once
// The simulated HID bus, served on a Unix stream socket or on TCP at a loopback address: the USB
// modules of isp-devsim as a program sees them through ISP_HID_BUS=<path> or
// ISP_HID_BUS=tcp:127.0.0.1:<port> (protocol in platform/hid_stream_bus.h, written here from the
// bus's side). Every attachment gets a new id; a module's restart is a "gone" and,
// when it comes back, a "dev" with a new id.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/devsim/hid/hid_module.h"

namespace isp::devsim {

class HidBusServer {
public:
    // Listens at `address`: a Unix socket's path (an old socket file there is replaced), or
    // tcp:<host>:<port> with a loopback host (127.x.y.z or [::1]; port 0 takes a free one). ok()
    // tells whether it does, error() why not, address() where (the port taken, for TCP).
    HidBusServer(const std::string& address, std::function<void(const std::string&)> log);
    ~HidBusServer();
    HidBusServer(const HidBusServer&) = delete;
    HidBusServer& operator=(const HidBusServer&) = delete;
    bool ok() const { return listen_ >= 0; }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }

    // Plugs a module in (the server owns it).
    HidModule& plug(HidModuleProfile profile);
    const std::vector<std::unique_ptr<HidModule>>& modules() const;

    // Serves until stop is set: connections, lines, the modules' timers.
    void run(volatile std::sig_atomic_t& stop);

private:
    struct Slot;
    struct Client {
        int fd = -1;
        std::string pending;
        bool dropping = false;
    };
    uint64_t nowUs() const;
    void at(uint64_t dueUs, std::function<void()> fn);
    void accept();
    void readClient(Client& c);
    void line(Client& c, const std::string& text);
    void sendTo(Client& c, const std::string& line);
    void broadcast(const std::string& line);
    std::string devLine(const Slot& s) const;
    void arrive(Slot& s);
    void leave(Slot& s);
    Slot* byId(const std::string& id);

    bool listenTcp(const std::string& hostPort);
    bool listenUnix();

    std::string path_;     // the Unix socket's file, removed at the end
    std::string address_;  // where the bus listens
    std::string error_;
    int listen_ = -1;
    std::function<void(const std::string&)> log_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::unique_ptr<HidModule>> modules_;
    std::vector<Client> clients_;
    std::multimap<uint64_t, std::function<void()>> timers_;
    uint64_t nextId_ = 0;
    uint64_t startUs_ = 0;
};

}  // namespace isp::devsim
