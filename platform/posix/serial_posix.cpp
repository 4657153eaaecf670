// Linux serial driver: termios2 for every rate (BOTHER), exclusive open, non-blocking reads into
// a user-space buffer, writes that complete or report failure.
//
// <asm/termbits.h> and <termios.h> cannot be used together; this file uses only the former.
#include "platform/posix/serial_posix.h"

#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace isp {
namespace {

bool ParseComName(const std::string& s) {
    if (s.size() < 4 || s.compare(0, 3, "COM") != 0 || s[3] == '0') return false;
    if (s.size() > 6) return false;  // COM1 .. COM999
    return std::all_of(s.begin() + 3, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void SplitTrailingNumber(const std::string& s, std::string& prefix, std::string& digits) {
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    prefix = s.substr(0, i);
    digits = s.substr(i);
}

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000ull + uint64_t(ts.tv_nsec) / 1'000'000ull;
}

std::string ErrText(int err) { return std::strerror(err); }

// What the operator can do about a port that would not open.
std::string OpenHint(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return " - add the user to the dialout group (and log in again) or grant the port with a "
               "udev rule";
    case EBUSY:
        return " - another program holds the port";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return " - the device is not there (unplugged?)";
    default:
        return "";
    }
}

// Gives up a claimed port: exclusive mode off, closed.
void Release(int fd) {
    ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// Opens the device without waiting and claims it: a character device that is a terminal, locked
// against other programs (flock) and opened exclusively (TIOCEXCL). 0, or the error number with
// nothing left open (fd -1).
int ClaimDevice(const std::string& dev, int& fd) {
    fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) err = ENOTTY;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0) err = errno == EWOULDBLOCK ? EBUSY : errno;
    else if (ioctl(fd, TIOCEXCL) != 0) err = errno;
    if (err != 0) {
        Release(fd);
        fd = -1;
    }
    return err;
}

// Raw 8-bit line at any rate (BOTHER), the parity asked for, reads that never wait. 0 or the
// error number; tio holds what was set.
int ConfigureLine(int fd, uint32_t baud, char parity, termios2& tio) {
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
    tio.c_iflag &= ~tcflag_t(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                             IXANY | INPCK | IUCLC | IMAXBEL);
    tio.c_iflag |= IGNBRK;
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD |
                             (CBAUD << IBSHIFT));
    tio.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL | BOTHER | (BOTHER << IBSHIFT);
    if (parity == 'E') tio.c_cflag |= PARENB;
    if (parity == 'O') tio.c_cflag |= PARENB | PARODD;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &tio) != 0 ? errno : 0;
}

// The output rate the driver actually took. 0 or the error number.
int ReadRate(int fd, uint32_t& baud) {
    termios2 back{};
    if (ioctl(fd, TCGETS2, &back) != 0) return errno;
    baud = back.c_ospeed;
    return 0;
}

}  // namespace

PortMapSource PortMapSource::FromEnvironment() {
    PortMapSource s;
    if (const char* d = std::getenv("ISP_PORTS_DIR")) s.portsDir = d;
    return s;
}

bool DeviceNameLess(const std::string& a, const std::string& b) {
    std::string pa, da, pb, db;
    SplitTrailingNumber(a, pa, da);
    SplitTrailingNumber(b, pb, db);
    if (pa != pb) return pa < pb;
    // Compare the numbers by value without converting (no overflow): strip leading zeros.
    auto strip = [](const std::string& d) {
        size_t i = 0;
        while (i + 1 < d.size() && d[i] == '0') ++i;
        return d.substr(i);
    };
    std::string na = strip(da), nb = strip(db);
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    return a < b;
}

std::map<std::string, std::string> ParsePortMap(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
        auto trim = [](std::string s) {
            const char* ws = " \t\r\n";
            size_t b = s.find_first_not_of(ws);
            if (b == std::string::npos) return std::string();
            size_t e = s.find_last_not_of(ws);
            return s.substr(b, e - b + 1);
        };
        line = trim(line);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = trim(line.substr(0, eq));
        std::string dev = trim(line.substr(eq + 1));
        if (!ParseComName(name) || dev.empty() || dev[0] != '/') continue;
        out.emplace(name, dev);
    }
    return out;
}

std::map<std::string, std::string> PosixSerialSystem::portMap() {
    std::map<std::string, std::string> map;
    warning_.clear();
    if (!source_.portsDir.empty()) {
        // The folder stands in for the map file and must be as safe: a folder anyone can write to
        // would let anyone point COMn at another device.
        struct stat st {};
        if (::stat(source_.portsDir.c_str(), &st) != 0) {
            warning_ = "Port folder " + source_.portsDir + " (ISP_PORTS_DIR) cannot be used (" + ErrText(errno) +
                       "): no serial port is available";
            return map;
        }
        if (!S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH) != 0) {
            warning_ = "Port folder " + source_.portsDir +
                       " (ISP_PORTS_DIR) is not used: it must be a folder not writable by others; no serial "
                       "port is available";
            return map;
        }
        DIR* d = opendir(source_.portsDir.c_str());
        if (!d) {
            warning_ = "Port folder " + source_.portsDir + " (ISP_PORTS_DIR) cannot be used (" + ErrText(errno) +
                       "): no serial port is available";
            return map;
        }
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (ParseComName(n)) map.emplace(n, source_.portsDir + "/" + n);
        }
        closedir(d);
        return map;
    }
    // O_NONBLOCK: a FIFO planted at the path must not block the open; it is refused below.
    int fd = ::open(source_.mapFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR) {
        // There is a map, but it cannot be read (or is a symbolic link): no guess in its place.
        warning_ = "Port map " + source_.mapFile + " cannot be used (" + ErrText(errno) +
                   "): no serial port is available";
        return map;
    }
    if (fd >= 0) {
        struct stat st {};
        bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       (!source_.mapFileMustBeRootOwned ||
                        (st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0));
        std::string text;
        if (trusted) {
            char buf[4096];
            ssize_t r;
            while (text.size() < 65536) {
                r = ::read(fd, buf, sizeof buf);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                text.append(buf, static_cast<size_t>(r));
            }
        }
        ::close(fd);
        if (trusted) return ParsePortMap(text);
        // An untrusted map file is not read, and the default rule does not stand in for it:
        // COM1 could then open another physical port.
        warning_ = "Port map " + source_.mapFile +
                   " is not used: it must be a regular file owned by root and not writable by group or "
                   "others; no serial port is available";
        return map;
    }
    std::vector<std::string> devs;
    if (DIR* d = opendir(source_.devDir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            for (const char* p : {"ttyS", "ttyUSB", "ttyACM"}) {
                size_t pl = std::strlen(p);
                if (n.size() > pl && n.compare(0, pl, p) == 0 &&
                    std::all_of(n.begin() + static_cast<long>(pl), n.end(),
                                [](char c) { return c >= '0' && c <= '9'; })) {
                    devs.push_back(n);
                }
            }
        }
        closedir(d);
    }
    std::sort(devs.begin(), devs.end(), DeviceNameLess);
    for (size_t i = 0; i < devs.size() && i < 999; ++i)
        map.emplace("COM" + std::to_string(i + 1), source_.devDir + "/" + devs[i]);
    return map;
}

std::vector<std::string> PosixSerialSystem::listPorts() {
    std::vector<std::string> out;
    for (auto& [name, dev] : portMap()) out.push_back(name);
    return out;
}

std::string PosixSerialSystem::devicePath(const std::string& name) {
    auto map = portMap();
    auto it = map.find(name);
    return it == map.end() ? std::string() : it->second;
}

bool PosixSerialSystem::portExists(const std::string& name) {
    std::string dev = devicePath(name);
    struct stat st {};
    return !dev.empty() && ::stat(dev.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::unique_ptr<ISerialPort> PosixSerialSystem::createPort() {
    return std::make_unique<PosixSerialPort>(*this, loop_);
}

// ---------------------------------------------------------------------------------------------

void PosixSerialPort::fail(const std::string& what, int err) {
    error_ = what + ": " + ErrText(err);
    errorCode_ = static_cast<uint32_t>(err);
}

bool PosixSerialPort::open(const std::string& name, uint32_t baud, char parity) {
    close();
    error_.clear();
    errorCode_ = 0;
    failed_ = false;
    if (baud == 0) {
        fail(name, EINVAL);
        return false;
    }
    std::string dev = sys_.devicePath(name);
    if (dev.empty()) {
        fail(name, ENOENT);
        return false;
    }
    int fd = -1;
    termios2 tio{};
    uint32_t actual = 0;
    int err = ClaimDevice(dev, fd);
    if (err == 0) err = ConfigureLine(fd, baud, parity, tio);
    if (err == 0) {
        requested_ = {baud, parity, tio.c_iflag, tio.c_oflag, tio.c_cflag, tio.c_lflag,
                      tio.c_cc[VMIN], tio.c_cc[VTIME]};
        err = ReadRate(fd, actual);
    }
    if (err != 0) {
        if (fd >= 0) Release(fd);
        fail(name, err);
        error_ += OpenHint(err);
        return false;
    }
    // A driver may fall back to a nearby rate; more than 2 % off is not the rate asked for.
    if (std::abs(double(actual) - double(baud)) / double(baud) > 0.02) {
        fail(name + " (" + std::to_string(baud) + " bd)", EINVAL);
        Release(fd);
        return false;
    }
    // Stale input goes; output is not flushed: bytes written just before the previous close may
    // still be on their way (a pseudo-terminal's close does not wait for its reader), and they
    // belong to the device.
    ioctl(fd, TCFLSH, TCIFLUSH);
    latency_ = RequestLowLatency(sys_.serialInfo(), fd);
    note_ = latency_.worthANote() ? LowLatencyNote(dev, latency_.latencyTimerMs) : std::string();

    fd_ = fd;
    baud_ = baud;
    parity_ = parity;
    rx_.clear();
    rxPos_ = 0;
    loop_.watchFd(fd_, [this] { onReadable(); });
    watching_ = true;
    return true;
}

void PosixSerialPort::close() {
    if (fd_ < 0) return;
    if (watching_) loop_.unwatchFd(fd_);
    watching_ = false;
    RestoreLowLatency(sys_.serialInfo(), fd_, latency_);
    latency_ = {};
    note_.clear();
    ioctl(fd_, TIOCNXCL);  // a pty keeps the flag while its other side stays open
    // The last close of a serial tty waits until the written bytes have left the line (the
    // driver's closing wait), so reopening at another rate never cuts off an entry string. A
    // pseudo-terminal does not wait: the bytes' time on the line at this rate is waited here, so
    // that its reader sees them at the rate they were written at (at most 2 s).
    const uint64_t now = MonotonicMs();
    if (txBusyUntilMs_ > now) {
        const uint64_t ms = std::min<uint64_t>(txBusyUntilMs_ - now, 2000);
        ::usleep(static_cast<useconds_t>(ms * 1000));
    }
    txBusyUntilMs_ = 0;
    ::close(fd_);          // HUPCL drops DTR
    fd_ = -1;
    rx_.clear();
    rxPos_ = 0;
}

void PosixSerialPort::onReadable() {
    if (fd_ < 0 || failed_) return;
    // Compact the buffer before it grows; cap it so a peer that never stops cannot exhaust memory.
    if (rxPos_ > 0 && rxPos_ == rx_.size()) {
        rx_.clear();
        rxPos_ = 0;
    }
    // One read per wake-up: the loop polls level-triggered, so whatever did not fit wakes it again.
    constexpr size_t kCap = 1 << 20;
    uint8_t buf[4096];
    ssize_t r;
    do {
        r = ::read(fd_, buf, sizeof buf);
    } while (r < 0 && errno == EINTR);
    if (r > 0) {
        if (rx_.size() - rxPos_ < kCap) rx_.insert(rx_.end(), buf, buf + r);
        // The device answered: what was written before has left the line.
        txBusyUntilMs_ = std::min(txBusyUntilMs_, MonotonicMs());
    } else if (r == 0) {
        // Woken without data (VMIN = VTIME = 0): a hung-up line reads empty and polls POLLHUP.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            failed_ = true;
            fail("read", EIO);
        }
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failed_ = true;
        fail("read", errno);
    }
    if (failed_ && watching_) {
        // Stop watching a dead descriptor; otherwise poll() would report it for ever.
        loop_.unwatchFd(fd_);
        watching_ = false;
    }
}

size_t PosixSerialPort::available() { return fd_ < 0 ? 0 : rx_.size() - rxPos_; }

size_t PosixSerialPort::read(uint8_t* buf, size_t max) {
    if (fd_ < 0) return 0;
    size_t n = std::min(max, rx_.size() - rxPos_);
    if (n == 0) return 0;  // an empty buffer's data() may be null
    std::memcpy(buf, rx_.data() + rxPos_, n);
    rxPos_ += n;
    if (rxPos_ == rx_.size()) {
        rx_.clear();
        rxPos_ = 0;
    }
    return n;
}

bool PosixSerialPort::write(const uint8_t* data, size_t n) {
    if (fd_ < 0) {
        fail("write", EBADF);
        return false;
    }
    if (failed_) return false;  // the line is gone; the first failure's text stays
    // Bounded by the time the bytes need on the wire at this rate, plus one second.
    uint64_t bitsPerByte = parity_ == 'N' ? 10 : 11;
    uint64_t budget = uint64_t(n) * bitsPerByte * 1000 / (baud_ ? baud_ : 1) + 1000;
    uint64_t deadline = MonotonicMs() + budget;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd_, data + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            // When the bytes written so far will have left the line.
            const uint64_t onLine = uint64_t(w) * bitsPerByte * 1000 / (baud_ ? baud_ : 1) + 1;
            txBusyUntilMs_ = std::max(txBusyUntilMs_, MonotonicMs()) + onLine;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // A hung-up or vanished line fails for good; anything else may pass.
            if (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EPIPE) failed_ = true;
            fail("write", errno);
            return false;
        }
        uint64_t now = MonotonicMs();
        if (now >= deadline) {
            fail("write", ETIMEDOUT);
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(deadline - now));
        if (r < 0 && errno != EINTR) {
            fail("write", errno);
            return false;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP))) {
            failed_ = true;
            fail("write", EIO);
            return false;
        }
    }
    return true;
}

void PosixSerialPort::modemBits(int request, int bits) {
    if (fd_ < 0) return;
    // Pseudo-terminals and adapters without modem lines refuse this: harmless, not a failure.
    (void)ioctl(fd_, static_cast<unsigned long>(request), &bits);
}

void PosixSerialPort::setDTR(bool on) { modemBits(on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR); }
void PosixSerialPort::setRTS(bool on) { modemBits(on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS); }

bool PosixSerialPort::getCTS() {
    if (fd_ < 0) return false;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    return (bits & TIOCM_CTS) != 0;
}

bool PosixSerialPort::lineSettings(uint32_t& baud, char& parity) const {
    if (fd_ < 0) return false;
    termios2 tio{};
    if (ioctl(fd_, TCGETS2, &tio) != 0) return false;
    baud = tio.c_ospeed;
    parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    return true;
}

}  // namespace isp
