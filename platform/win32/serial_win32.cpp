// Windows serial driver: the SERIALCOMM port list, an exclusive overlapped port with one read
// always pending (its event wakes the loop), writes that complete or report failure.
#include "platform/win32/serial_win32.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/serial_dcb.h"

namespace isp {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr size_t kRxCap = size_t(1) << 20;  // a peer that never stops cannot exhaust memory
constexpr unsigned kReadFailuresToGiveUp = 8;
constexpr unsigned kEmptyReadsToGiveUp = 16;

uint64_t NowMs() { return GetTickCount64(); }

HANDLE H(void* h) { return static_cast<HANDLE>(h); }


}  // namespace

std::vector<std::string> ReadSerialCommPorts() {
    std::vector<std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return out;
    DWORD maxName = 0, maxData = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                     nullptr, nullptr);
    std::vector<wchar_t> name(maxName + 2);
    std::vector<BYTE> data(maxData + 4);
    for (DWORD i = 0; i < 4096; ++i) {
        DWORD nameLen = static_cast<DWORD>(name.size());
        DWORD dataLen = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LONG r = RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
        if (r == ERROR_MORE_DATA) {
            // The key changed since it was measured: make room and read this value again.
            name.resize(name.size() * 2 + 256);
            data.resize(data.size() * 2 + 256);
            --i;
            continue;
        }
        if (r != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        // The data need not end in a NUL; whatever follows the first NUL is not part of it.
        const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
        size_t n = dataLen / sizeof(wchar_t);
        for (size_t k = 0; k < n; ++k)
            if (text[k] == L'\0') {
                n = k;
                break;
            }
        std::string port = win32::Utf8(text, n);
        if (!port.empty() && std::find(out.begin(), out.end(), port) == out.end()) out.push_back(port);
    }
    RegCloseKey(key);
    return out;
}

std::vector<std::string> WinSerialSystem::listPorts() { return ReadSerialCommPorts(); }

bool WinSerialSystem::portExists(const std::string& name) {
    const auto ports = ReadSerialCommPorts();
    return std::find(ports.begin(), ports.end(), name) != ports.end();
}

std::unique_ptr<ISerialPort> WinSerialSystem::createPort() {
    return std::make_unique<WinSerialPort>(*this, loop_);
}

// ---------------------------------------------------------------------------------------------

struct WinSerialPort::Io {
    OVERLAPPED readOv{};
    OVERLAPPED writeOv{};
    HANDLE readEvent = nullptr;   // manual-reset, as overlapped transfers want
    HANDLE writeEvent = nullptr;
    uint8_t readBuf[kReadChunk];
};

WinSerialPort::WinSerialPort(WinSerialSystem& sys, WinLoop& loop) : sys_(sys), loop_(loop), io_(new Io) {
    io_->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    io_->writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WinSerialPort::~WinSerialPort() {
    close();
    if (io_->readEvent) CloseHandle(io_->readEvent);
    if (io_->writeEvent) CloseHandle(io_->writeEvent);
}

void WinSerialPort::fail(const std::string& what, uint32_t code) {
    error_ = what + ": " + SystemErrorText(code);
    errorCode_ = code;
}

bool WinSerialPort::failOpen(const std::string& name, uint32_t code) {
    error_ = SerialOpenErrorText(name, code);
    errorCode_ = code;
    return false;
}

bool WinSerialPort::open(const std::string& name, uint32_t baud, char parity) {
    close();
    error_.clear();
    errorCode_ = 0;
    lost_ = false;
    modemLinesWork_ = true;
    rateBack_ = 0;
    readFailures_ = emptyReads_ = 0;
    if (!IsPlainPortName(name)) return failOpen(name, ERROR_INVALID_NAME);
    if (baud == 0) return failOpen(name, ERROR_INVALID_PARAMETER);
    // Only a listed port opens: no other device is reached through a port name.
    if (!sys_.portExists(name)) return failOpen(name, ERROR_FILE_NOT_FOUND);
    if (!io_->readEvent || !io_->writeEvent) return failOpen(name, ERROR_NOT_ENOUGH_MEMORY);

    const std::wstring path = L"\\\\.\\" + std::wstring(name.begin(), name.end());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failOpen(name, GetLastError());
    auto bail = [&](uint32_t code, const std::string& text) {
        CloseHandle(h);
        error_ = text;
        errorCode_ = code;
        return false;
    };
    // Queue sizes are a request; drivers of USB adapters keep their own.
    SetupComm(h, 16384, 4096);
    COMMTIMEOUTS to = SerialTimeouts();
    if (!SetCommTimeouts(h, &to)) {
        const DWORD e = GetLastError();
        return bail(e, name + ": the time-outs cannot be set: " + SystemErrorText(e));
    }
    const char p = parity == 'E' || parity == 'O' ? parity : 'N';
    DCB dcb = SerialDcb(baud, p);
    if (!SetCommState(h, &dcb)) {
        const DWORD e = GetLastError();
        return bail(e, name + ": the driver refused " + std::to_string(baud) + " bd, parity " + p + ": " +
                           SystemErrorText(e));
    }
    DCB back{};
    back.DCBlength = sizeof back;
    if (!GetCommState(h, &back)) {
        const DWORD e = GetLastError();
        return bail(e, name + ": the line cannot be read back: " + SystemErrorText(e));
    }
    if (!SerialRateMatches(baud, back.BaudRate))
        return bail(ERROR_INVALID_PARAMETER, name + ": the driver set " + std::to_string(back.BaudRate) +
                                                 " bd instead of " + std::to_string(baud) + " bd");
    SetCommMask(h, 0);  // no comm events are waited on
    // Stale input goes. Output is not purged: bytes written just before the previous close may
    // still be on their way, and they belong to the device.
    PurgeComm(h, PURGE_RXCLEAR | PURGE_RXABORT);

    handle_ = h;
    name_ = name;
    baud_ = baud;
    parity_ = p;
    rateBack_ = back.BaudRate;
    rx_.clear();
    rxPos_ = 0;
    txBusyUntilMs_ = 0;
    ResetEvent(io_->readEvent);
    loop_.watchHandle(io_->readEvent, [this] { serviceReads(); });
    watching_ = true;
    serviceReads();  // the first pending read
    if (lost_) {
        const std::string text = name + ": the port does not read: " + SystemErrorText(errorCode_);
        const uint32_t code = errorCode_;
        close();
        lost_ = false;
        error_ = text;
        errorCode_ = code;
        return false;
    }
    return true;
}

void WinSerialPort::close() {
    if (!handle_) return;
    if (watching_) loop_.unwatchHandle(io_->readEvent);
    watching_ = false;
    if (readPending_) {
        // The read's buffer must outlive it: cancel and wait for the cancellation.
        DWORD got = 0;
        CancelIoEx(H(handle_), &io_->readOv);
        GetOverlappedResult(H(handle_), &io_->readOv, &got, TRUE);
        readPending_ = false;
    }
    // A serial driver sends what it holds before the port is closed, but a pseudo-terminal under
    // Wine takes the bytes at once: their time on the line at this rate is waited here, so that
    // the other end sees them at the rate they were written at (at most 2 s).
    const uint64_t now = NowMs();
    if (txBusyUntilMs_ > now) Sleep(static_cast<DWORD>(std::min<uint64_t>(txBusyUntilMs_ - now, 2000)));
    txBusyUntilMs_ = 0;
    CloseHandle(H(handle_));
    handle_ = nullptr;
    ResetEvent(io_->readEvent);
    rx_.clear();
    rxPos_ = 0;
}

void WinSerialPort::markLost(uint32_t code) {
    lost_ = true;
    fail("read", code);
    if (watching_) {
        // The read event stays signalled now; watched, it would end every wait at once.
        loop_.unwatchHandle(io_->readEvent);
        watching_ = false;
    }
}

void WinSerialPort::readFailed(uint32_t code) {
    ++readFailures_;
    DWORD errors = 0;
    COMSTAT st{};
    if (!ClearCommError(H(handle_), &errors, &st)) {
        const DWORD e = GetLastError();
        markLost(SerialErrorMeansGone(e) ? e : code);
        return;
    }
    // A driver that aborts reads on a line error (framing, parity, overrun) goes on once the
    // error is cleared; an abort without a line error is the driver giving the port up.
    if (code == ERROR_OPERATION_ABORTED && errors != 0 && readFailures_ < kReadFailuresToGiveUp) return;
    if (SerialErrorMeansGone(code) || readFailures_ >= kReadFailuresToGiveUp) markLost(code);
}

void WinSerialPort::serviceReads() {
    if (!handle_ || lost_) return;
    // While the line is quiet a read of one byte is pending: it completes the moment a byte
    // arrives, on every driver (Wine does not end a read on the first byte of a larger count).
    // Whatever else is queued then is read at once by its count, and the one-byte read goes out
    // again.
    for (int round = 0; round < 64; ++round) {
        if (readPending_) {
            if (!HasOverlappedIoCompleted(&io_->readOv)) return;  // still waiting for a byte
            DWORD got = 0;
            const BOOL ok = GetOverlappedResult(H(handle_), &io_->readOv, &got, FALSE);
            readPending_ = false;
            if (!ok) {
                readFailed(GetLastError());
                if (lost_) return;
            } else if (got > 0) {
                readFailures_ = emptyReads_ = 0;
                if (rxPos_ > 0 && rxPos_ == rx_.size()) {
                    rx_.clear();
                    rxPos_ = 0;
                }
                if (rx_.size() - rxPos_ < kRxCap) rx_.insert(rx_.end(), io_->readBuf, io_->readBuf + got);
                // The device answered: what was written before has left the line.
                txBusyUntilMs_ = std::min(txBusyUntilMs_, NowMs());
            } else if (++emptyReads_ >= kEmptyReadsToGiveUp) {
                // A read without time-outs that keeps ending empty: the line hung up.
                markLost(ERROR_IO_DEVICE);
                return;
            }
        }
        DWORD errors = 0;
        COMSTAT st{};
        if (!ClearCommError(H(handle_), &errors, &st)) {
            const DWORD e = GetLastError();
            ++readFailures_;
            if (SerialErrorMeansGone(e) || readFailures_ >= kReadFailuresToGiveUp) {
                markLost(e);
                return;
            }
            st.cbInQue = 0;
        }
        const DWORD want = st.cbInQue > 0 ? std::min<DWORD>(st.cbInQue, DWORD(kReadChunk)) : 1;
        io_->readOv = OVERLAPPED{};
        io_->readOv.hEvent = io_->readEvent;
        if (ReadFile(H(handle_), io_->readBuf, want, nullptr, &io_->readOv)) {
            readPending_ = true;  // completed at once; taken in the next round
            continue;
        }
        const DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            readPending_ = true;
            if (want == 1) return;
            continue;  // queued bytes complete it at once, or the event comes back for it
        }
        readFailed(e);
        if (lost_) return;
    }
    // Still busy after many rounds (a fast stream): the loop comes back for the rest.
    if (!readPending_) SetEvent(io_->readEvent);
}

size_t WinSerialPort::available() {
    if (!handle_) return 0;
    serviceReads();
    return rx_.size() - rxPos_;
}

size_t WinSerialPort::read(uint8_t* buf, size_t max) {
    if (!handle_) return 0;
    if (rxPos_ == rx_.size()) serviceReads();
    const size_t n = std::min(max, rx_.size() - rxPos_);
    if (n == 0) return 0;
    std::memcpy(buf, rx_.data() + rxPos_, n);
    rxPos_ += n;
    if (rxPos_ == rx_.size()) {
        rx_.clear();
        rxPos_ = 0;
    }
    return n;
}

bool WinSerialPort::write(const uint8_t* data, size_t n) {
    if (!handle_) {
        fail("write", ERROR_INVALID_HANDLE);
        return false;
    }
    if (lost_) return false;  // the port is gone; the first failure's text stays
    if (n == 0) return true;
    // Bounded by the time the bytes need on the line at this rate, plus one second.
    const uint64_t bitsPerByte = parity_ == 'N' ? 10 : 11;
    const uint64_t budget = uint64_t(n) * bitsPerByte * 1000 / baud_ + 1000;
    const uint64_t deadline = NowMs() + budget;
    auto failWrite = [&](uint32_t code) {
        if (SerialErrorMeansGone(code)) {
            lost_ = true;
            if (watching_) {
                loop_.unwatchHandle(io_->readEvent);
                watching_ = false;
            }
        }
        fail("write", code);
        return false;
    };
    size_t done = 0;
    while (done < n) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, size_t(1) << 20));
        io_->writeOv = OVERLAPPED{};
        io_->writeOv.hEvent = io_->writeEvent;
        if (!WriteFile(H(handle_), data + done, chunk, nullptr, &io_->writeOv)) {
            const DWORD e = GetLastError();
            if (e != ERROR_IO_PENDING) return failWrite(e);
        }
        bool timedOut = false;
        while (!HasOverlappedIoCompleted(&io_->writeOv)) {
            const uint64_t now = NowMs();
            if (now >= deadline) {
                timedOut = true;
                break;
            }
            // Bytes that arrive meanwhile are taken in, so that the input queue cannot overflow.
            HANDLE events[2] = {io_->writeEvent, io_->readEvent};
            const DWORD count = readPending_ ? 2 : 1;
            const DWORD r = WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(deadline - now));
            if (r == WAIT_OBJECT_0 + 1) serviceReads();
            else if (r == WAIT_FAILED) return failWrite(GetLastError());
        }
        DWORD written = 0;
        if (timedOut) {
            CancelIoEx(H(handle_), &io_->writeOv);
            GetOverlappedResult(H(handle_), &io_->writeOv, &written, TRUE);
            done += written;
            error_ = "write: " + std::to_string(n - done) + " of " + std::to_string(n) +
                     " bytes not sent within " + std::to_string(budget) + " ms";
            errorCode_ = ERROR_TIMEOUT;
            return false;
        }
        if (!GetOverlappedResult(H(handle_), &io_->writeOv, &written, FALSE)) return failWrite(GetLastError());
        done += written;
        if (written > 0) {
            // When the bytes written so far will have left the line.
            const uint64_t onLine = uint64_t(written) * bitsPerByte * 1000 / baud_ + 1;
            txBusyUntilMs_ = std::max(txBusyUntilMs_, NowMs()) + onLine;
        } else if (NowMs() >= deadline) {
            error_ = "write: the driver took no bytes within " + std::to_string(budget) + " ms";
            errorCode_ = ERROR_TIMEOUT;
            return false;
        } else {
            Sleep(1);  // the driver took nothing this time; try again until the deadline
        }
    }
    return true;
}

void WinSerialPort::setDTR(bool on) {
    if (!handle_) return;
    // Ports without modem lines refuse this (ERROR_NOT_SUPPORTED under Wine): harmless.
    if (!EscapeCommFunction(H(handle_), on ? SETDTR : CLRDTR)) modemLinesWork_ = false;
}

void WinSerialPort::setRTS(bool on) {
    if (!handle_) return;
    if (!EscapeCommFunction(H(handle_), on ? SETRTS : CLRRTS)) modemLinesWork_ = false;
}

bool WinSerialPort::getCTS() {
    if (!handle_) return false;
    DWORD status = 0;
    if (!GetCommModemStatus(H(handle_), &status)) {
        modemLinesWork_ = false;
        return false;
    }
    return (status & MS_CTS_ON) != 0;
}

}  // namespace isp
