/*
 * Connects to a simulated HID bus over TCP on Windows and wraps the connected socket as a
 * HidBusStream. ConnectHidBusSocket parses the address, accepts only its TCP form, starts Winsock
 * and builds a loopback IPv6 or given IPv4 address. It then creates, connects and tunes the
 * socket. The Winsock user object moves into the stream, so Winsock stays started for as long as
 * the stream exists. Every failure returns a null stream with a sentence naming the address and
 * the reason.
 */
#include "platform/win32/hid_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>

namespace isp {
namespace {

// Winsock for as long as the stream lives (WSAStartup counts its users).
class WinsockUse {
public:
    WinsockUse() {
        WSADATA data;
        // Version 2.2 is requested; a failed start leaves ok_ false and the destructor does not
        // call WSACleanup.
        ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (ok_) WSACleanup();
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

std::string WinsockError(int code) {
    char text[256] = {};
    // The system text usually ends in a period and a line break, which are trimmed so the message
    // can sit inside a longer sentence.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    // Without system text, the number is shown, for example "Winsock error 10061".
    if (s.empty()) s = "Winsock error " + std::to_string(code);
    return s;
}

class WinsockStream : public HidBusStream {
public:
    WinsockStream(std::unique_ptr<WinsockUse> use, SOCKET s) : use_(std::move(use)), s_(s) {}
    // The socket is closed in the body, before use_ is destroyed, so WSACleanup comes after
    // closesocket.
    ~WinsockStream() override { closesocket(s_); }
    WinsockStream(const WinsockStream&) = delete;
    WinsockStream& operator=(const WinsockStream&) = delete;

    size_t receive(char* buffer, size_t size) override {
        // Zero stands both for a closed connection and for an error; a size above INT_MAX is cut
        // to INT_MAX, since recv takes an int length.
        const int n = recv(s_, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size), 0);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    bool send(const char* data, size_t size) override {
        size_t done = 0;
        // send may take fewer bytes than offered, so the loop continues until all are gone or a
        // call fails.
        while (done < size) {
            const size_t left = size - done;
            const int n = ::send(s_, data + done, static_cast<int>(left > INT_MAX ? INT_MAX : left), 0);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // A shut-down socket ends a recv that blocks on it; the socket itself is closed only after
    // the reader has returned, so its handle cannot be reused under the reader.
    void interrupt() override { shutdown(s_, SD_BOTH); }

private:
    std::unique_ptr<WinsockUse> use_;
    const SOCKET s_;
};

// A connection with no stream carries only the reason.
HidBusConnection Failed(std::string why) { return HidBusConnection{nullptr, std::move(why)}; }

}  // namespace

HidBusConnection ConnectHidBusSocket(const std::string& address) {
    std::string why;
    const std::optional<HidBusAddress> a = ParseHidBusAddress(address, why);
    if (!a) return Failed("the simulated HID bus at " + address + " is refused: " + why);
    if (!a->tcp)
        return Failed("the simulated HID bus at " + address +
                      " is refused: Windows has no Unix sockets; give ISP_HID_BUS=tcp:127.0.0.1:<port>");
    auto use = std::make_unique<WinsockUse>();
    if (!use->ok()) return Failed("the simulated HID bus at " + address + " cannot be reached: Winsock did not start");
    sockaddr_storage addr{};
    int length = 0;
    if (a->ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        in6->sin6_family = AF_INET6;
        // The zeroed storage with its last byte set to 1 is the IPv6 loopback address; the parsed
        // address gives only the port here.
        in6->sin6_addr.s6_addr[15] = 1;  // ::1
        in6->sin6_port = htons(a->port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, a->ipv4, 4);
        in->sin_port = htons(a->port);
        length = sizeof(sockaddr_in);
    }
    // The socket handle is not inherited by child processes.
    const SOCKET s = WSASocketW(addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return Failed("the simulated HID bus at " + address + " cannot be reached: " + WinsockError(WSAGetLastError()));
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        // The error is read before closesocket, which could replace it.
        const int e = WSAGetLastError();
        closesocket(s);
        return Failed("the simulated HID bus at " + address + " cannot be reached: " + WinsockError(e));
    }
    // Every line is a message of its own: no waiting to fill a segment.
    const BOOL one = TRUE;
    // The option's result is not checked; the connection is used either way.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return HidBusConnection{std::make_unique<WinsockStream>(std::move(use), s), {}};
}

}  // namespace isp
