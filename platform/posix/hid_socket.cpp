/*
 * Opens the stream under the simulated HID bus. ConnectHidBusSocket turns a parsed address into a
 * Unix, IPv6 loopback or IPv4 socket address and connects. It then hands the descriptor to
 * SocketStream, which owns it from then on and closes it on destruction. Every failure comes back
 * as a connection with no stream and a message naming the address.
 */
#include "platform/posix/hid_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace isp {
namespace {

class SocketStream : public HidBusStream {
public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ~SocketStream() override { ::close(fd_); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    // An error other than EINTR and an orderly close by the peer both return 0, so callers read 0
    // as the end of the stream.
    size_t receive(char* buffer, size_t size) override {
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    bool send(const char* data, size_t size) override {
        size_t done = 0;
        while (done < size) {
            // MSG_NOSIGNAL turns a send to a closed peer into a failed call rather than a SIGPIPE;
            // a partial send resumes from done.
            const ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Shutting the socket down wakes a recv that blocks on it, and every later one returns 0.
    void interrupt() override { ::shutdown(fd_, SHUT_RDWR); }

private:
    const int fd_;
};

HidBusConnection Failed(std::string why) { return HidBusConnection{nullptr, std::move(why)}; }

}  // namespace

HidBusConnection ConnectHidBusSocket(const std::string& address) {
    std::string why;
    const std::optional<HidBusAddress> a = ParseHidBusAddress(address, why);
    if (!a) return Failed("the simulated HID bus at " + address + " is refused: " + why);
    sockaddr_storage addr{};
    socklen_t length = 0;
    int family = AF_UNIX;
    if (!a->tcp) {
        auto* un = reinterpret_cast<sockaddr_un*>(&addr);
        // The address was zeroed, so a path shorter than sun_path keeps its terminating NUL. On
        // Linux sun_path holds 108 bytes, so paths of 108 bytes or more are refused.
        if (a->path.size() >= sizeof un->sun_path)
            return Failed("the simulated HID bus at " + address + " is refused: the path is too long for a socket");
        un->sun_family = AF_UNIX;
        std::memcpy(un->sun_path, a->path.data(), a->path.size());
        length = sizeof(sockaddr_un);
    } else if (a->ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        family = AF_INET6;
        in6->sin6_family = AF_INET6;
        // The IPv6 form always connects to ::1; only the port comes from the parsed address.
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(a->port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        family = AF_INET;
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, a->ipv4, 4);
        in->sin_port = htons(a->port);
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failed("the simulated HID bus at " + address + " cannot be reached: " + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        // errno is saved before close, which may overwrite it.
        const int e = errno;
        ::close(fd);
        return Failed("the simulated HID bus at " + address + " cannot be reached: " + std::strerror(e));
    }
    if (a->tcp) {
        // Every line is a message of its own: no waiting to fill a segment.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return HidBusConnection{std::make_unique<SocketStream>(fd), {}};
}

}  // namespace isp
