#pragma once
// Serial ports on POSIX ttys (Linux first).
//
// Port names stay COMn. Which device a name stands for comes from the port map, in this order:
//   1. ISP_PORTS_DIR=<dir>: the ports are exactly the entries of <dir> named COM<n> (symbolic
//      links to tty devices); a folder that is missing, unreadable or writable by others lists no
//      port, with a warning that names the reason;
//   2. the system-wide map file /etc/isp/ports (owned by root, not writable by group or others),
//      lines "COMn=/dev/..." ('#' starts a comment). A map file that is there but fails that
//      check (or cannot be read, or is not a regular file: a FIFO there never blocks) lists no
//      port at all, with a warning: it is never replaced by a guess;
//   3. the default rule: COMn is the n-th entry (from 1) of the machine's /dev/ttyS*, /dev/ttyUSB*
//      and /dev/ttyACM* devices, sorted by name with trailing numbers compared as numbers.
// A port number only ever selects a listed entry; no device path is built from a caller's text.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/fd_loop.h"
#include "platform/posix/serial_latency.h"
#include "platform/serial.h"

namespace isp {

struct PortMapSource {
    std::string portsDir;                    // ISP_PORTS_DIR; empty = not set
    std::string mapFile = "/etc/isp/ports";  // the system-wide map file
    bool mapFileMustBeRootOwned = true;
    std::string devDir = "/dev";             // where the default rule looks
    // ISP_PORTS_DIR from the environment, the other fields at their defaults.
    static PortMapSource FromEnvironment();
};

// "COMn=<device>" lines of a map file; malformed lines, relative paths and duplicates are skipped.
std::map<std::string, std::string> ParsePortMap(const std::string& text);
// Name order of the default rule: equal text prefixes compare their trailing numbers numerically.
bool DeviceNameLess(const std::string& a, const std::string& b);

class PosixSerialSystem;

// Line settings as the driver asked for them at open (termios flag words as the kernel has them).
// Pseudo-terminals ignore parity and report none, so tests read the request from here.
struct SerialLineRequest {
    uint32_t baud = 0;
    char parity = 'N';
    uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    uint8_t vmin = 0, vtime = 0;
};

class PosixSerialPort : public ISerialPort {
public:
    PosixSerialPort(PosixSerialSystem& sys, IFdLoop& loop) : sys_(sys), loop_(loop) {}
    ~PosixSerialPort() override { close(); }
    bool open(const std::string& name, uint32_t baud, char parity) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    size_t available() override;
    size_t read(uint8_t* buf, size_t max) override;
    bool write(const uint8_t* data, size_t n) override;
    void setDTR(bool on) override;
    void setRTS(bool on) override;
    bool getCTS() override;
    std::string lastError() const override { return error_; }
    uint32_t lastErrorCode() const override { return errorCode_; }
    std::string note() const override { return note_; }

    // The line as the driver reports it now (rate read back, parity from the control flags).
    bool lineSettings(uint32_t& baud, char& parity) const;
    const SerialLineRequest& requested() const { return requested_; }
    // True once reads or writes failed for good (the device went away).
    bool failed() const { return failed_; }
    bool lost() const override { return failed_; }
    int fd() const { return fd_; }
    // What the driver made of the request for low latency at open.
    const LowLatency& lowLatency() const { return latency_; }

private:
    void onReadable();
    void fail(const std::string& what, int err);
    void modemBits(int request, int bits);

    PosixSerialSystem& sys_;
    IFdLoop& loop_;
    int fd_ = -1;
    uint32_t baud_ = 0;
    char parity_ = 'N';
    bool failed_ = false;
    bool watching_ = false;
    uint64_t txBusyUntilMs_ = 0;  // the written bytes have left the line by then
    std::vector<uint8_t> rx_;
    size_t rxPos_ = 0;
    std::string error_;
    uint32_t errorCode_ = 0;
    SerialLineRequest requested_;
    LowLatency latency_;
    std::string note_;
};

class PosixSerialSystem : public ISerialSystem {
public:
    // info: the driver calls of the low-latency request (tests pass a fake); nullptr = the system's.
    explicit PosixSerialSystem(IFdLoop& loop, PortMapSource source = PortMapSource::FromEnvironment(),
                               SerialInfoIo* info = nullptr)
        : loop_(loop), source_(std::move(source)), info_(info ? info : &systemInfo_) {}
    std::vector<std::string> listPorts() override;
    bool portExists(const std::string& name) override;
    std::unique_ptr<ISerialPort> createPort() override;
    std::string listWarning() override { return warning_; }

    // The current map: COMn -> device path.
    std::map<std::string, std::string> portMap();
    // Device path of a listed port; empty when the name is not listed.
    std::string devicePath(const std::string& name);
    SerialInfoIo& serialInfo() { return *info_; }

private:
    IFdLoop& loop_;
    PortMapSource source_;
    SerialInfoIo systemInfo_;
    SerialInfoIo* info_;
    std::string warning_;  // of the last portMap()
};

}  // namespace isp
