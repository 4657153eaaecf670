#pragma once
// Serial ports on Windows.
//
// The port list is the data of the values under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM
// (COMn as the system names them; there is no port map on Windows). A port opens only when its
// name is in a fresh enumeration, as "\\.\COMn", exclusively (no sharing) and overlapped.
//
// Open: queue sizes, time-outs (none: a read completes when its count has come), the line
// (SerialDcb: every rate of the divisor table, 6400 and 28800 included, parity N/E/O, 8 data
// bits, one stop bit, no flow control), then the line is read back: a rate more than 2 % away
// from the one asked for is an open failure, since a driver may fall back to another rate without
// failing the call. A failed open says why in lastError() ("COM3: in use by another program",
// "COM9: no such port", or the system's text) and gives the Windows code in lastErrorCode().
//
// Reads: one overlapped read is always pending (of one byte while the line is quiet, so that it
// completes the moment a byte arrives); its event is watched by the loop (WinLoop::
// watchHandle), so pump() wakes the moment a byte arrives and the bytes are moved into a buffer
// that available() and read() serve. available() and read() also take a read that has completed
// since the last pump (finding none costs no system call).
//
// Writes complete: the overlapped write is waited for, bounded by the time the bytes need on the
// line at the port's rate plus 1000 ms; bytes that arrive meanwhile are taken in, so the driver's
// input queue never overflows during a long write. A failed or timed-out write sets lastError()
// and returns false.
//
// Modem lines: DTR and RTS through EscapeCommFunction, CTS through GetCommModemStatus. A port
// without modem lines (an adapter without them; a pseudo-terminal under Wine answers
// ERROR_NOT_SUPPORTED) makes them no-ops and CTS reads false; never an open failure.
//
// A port that dies while open (the read or the queue query fails with ERROR_BAD_COMMAND,
// ERROR_OPERATION_ABORTED, device removed and the like) sets lost() from inside the pump that saw
// it, so the session ends at once.
//
// Under Wine a Linux tty or pseudo-terminal is a COM port once registered under
// HKLM\Software\Wine\Ports and the Wine server has been restarted. There the no-sharing request
// is not enforced, 6400 and 28800 bd read back as 38400 (so they do not open), parity does not
// reach a pseudo-terminal, and the modem lines answer ERROR_NOT_SUPPORTED.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/win32/win_loop.h"

namespace isp {

class WinSerialSystem;

class WinSerialPort : public ISerialPort {
public:
    WinSerialPort(WinSerialSystem& sys, WinLoop& loop);
    ~WinSerialPort() override;
    WinSerialPort(const WinSerialPort&) = delete;
    WinSerialPort& operator=(const WinSerialPort&) = delete;

    bool open(const std::string& name, uint32_t baud, char parity) override;
    void close() override;
    bool isOpen() const override { return handle_ != nullptr; }
    size_t available() override;
    size_t read(uint8_t* buf, size_t max) override;
    bool write(const uint8_t* data, size_t n) override;
    void setDTR(bool on) override;
    void setRTS(bool on) override;
    bool getCTS() override;
    bool lost() const override { return lost_; }
    std::string lastError() const override { return error_; }
    uint32_t lastErrorCode() const override { return errorCode_; }

    // The rate the driver reported back at open.
    uint32_t rateReadBack() const { return rateBack_; }
    // False once a modem-line call failed on this port (no modem lines): they are no-ops then.
    bool modemLinesWork() const { return modemLinesWork_; }

private:
    struct Io;  // the overlapped structures and the read buffer

    void fail(const std::string& what, uint32_t code);
    bool failOpen(const std::string& name, uint32_t code);
    // Takes every completed read into rx_ and keeps one read pending; sets lost_ when the port
    // is gone.
    void serviceReads();
    void readFailed(uint32_t code);
    void markLost(uint32_t code);

    WinSerialSystem& sys_;
    WinLoop& loop_;
    std::unique_ptr<Io> io_;
    void* handle_ = nullptr;  // the open port's HANDLE; nullptr when closed
    bool watching_ = false;
    bool readPending_ = false;
    bool lost_ = false;
    bool modemLinesWork_ = true;
    unsigned readFailures_ = 0;  // in a row, without a byte between
    unsigned emptyReads_ = 0;    // reads that completed empty, in a row
    uint32_t baud_ = 0;
    char parity_ = 'N';
    uint32_t rateBack_ = 0;
    uint64_t txBusyUntilMs_ = 0;  // the written bytes have left the line by then
    std::vector<uint8_t> rx_;
    size_t rxPos_ = 0;
    std::string name_;
    std::string error_;
    uint32_t errorCode_ = 0;
};

class WinSerialSystem : public ISerialSystem {
public:
    explicit WinSerialSystem(WinLoop& loop) : loop_(loop) {}
    std::vector<std::string> listPorts() override;
    bool portExists(const std::string& name) override;
    std::unique_ptr<ISerialPort> createPort() override;

private:
    WinLoop& loop_;
};

// The data of the values under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, in the registry's order,
// without duplicates or empty names; empty when the key cannot be opened.
std::vector<std::string> ReadSerialCommPorts();

}  // namespace isp
