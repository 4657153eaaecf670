#pragma once
// A byte trace for field diagnosis: every byte to and from the serial port with its time, each
// open (rate and parity), close and modem-line change, and the session's status lines (its
// stages). Secrets never reach the file: each occurrence of the secure-frame key or of an access
// constant in either direction is written as its redacted() text, also when it went out in pieces.
//
// File format, one record a line, times in milliseconds of the event loop's clock:
//   # isp byte trace 1
//   <ms> open <COMn> <baud> <parity> ok|failed
//   <ms> close | dtr 0|1 | rts 0|1
//   <ms> tx <hex bytes and redacted texts, space-separated>      (host to device)
//   <ms> rx <hex bytes and redacted texts>                       (device to host)
//   <ms> stage <status line>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/serial.h"
#include "platform/settings.h"

namespace isp {

struct TraceSecret {
    std::string name;
    Bytes bytes;
};

// The secrets of a settings record: the secure-frame key and every access constant of at least
// two bytes.
std::vector<TraceSecret> TraceSecretsOf(const Settings& settings);

class TraceWriter {
public:
    TraceWriter(std::ostream& out, IEventLoop& clock, std::vector<TraceSecret> secrets);
    ~TraceWriter() { flush(); }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void event(const std::string& text);
    void bytes(bool toDevice, const uint8_t* data, size_t n);
    // Writes everything held back (bytes that might have begun a secret).
    void flush();

private:
    struct Item {
        uint32_t ms = 0;
        char kind = 'e';  // 't' tx byte, 'r' rx byte, 'e' event
        uint8_t byte = 0;
        std::string text;
        int secret = -1;     // index of the secret this byte belongs to
        bool first = false;  // first byte of that secret
        size_t runLen = 0;   // on the first byte: how many bytes the redacted text stands for
    };
    void emitReady(bool force);
    void write(const Item& item);
    void endLine();

    std::ostream& out_;
    IEventLoop& clock_;
    std::vector<TraceSecret> secrets_;
    size_t maxLen_ = 0;
    std::deque<Item> queue_;
    uint64_t base_ = 0;               // sequence number of queue_.front()
    std::vector<uint64_t> held_[2];   // unredacted recent bytes per direction (0 = tx, 1 = rx)
    std::string line_;                // the tx/rx line being built
    char lineKind_ = 0;
    uint32_t lineMs_ = 0;
};

// A serial system whose ports write the trace; everything else is the inner system's.
class TracingSerialSystem : public ISerialSystem {
public:
    TracingSerialSystem(ISerialSystem& inner, TraceWriter& trace) : inner_(inner), trace_(trace) {}
    std::vector<std::string> listPorts() override { return inner_.listPorts(); }
    bool portExists(const std::string& name) override { return inner_.portExists(name); }
    std::unique_ptr<ISerialPort> createPort() override;
    std::string listWarning() override { return inner_.listWarning(); }

private:
    ISerialSystem& inner_;
    TraceWriter& trace_;
};

}  // namespace isp
