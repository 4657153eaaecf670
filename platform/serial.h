#pragma once
// Serial ports as the operating system offers them. The driver semantics of the program's port
// component (open at a divisor, buffered writes, polled reads) sit on top of this, in components/.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace isp {

// One port. Reads never block; write() returns only when every byte was handed to the driver
// or the write failed. Received bytes are taken from the system when the event loop wakes for
// them, so available() and read() see what arrived up to the loop's last pump and cost nothing
// while no byte came.
class ISerialPort {
public:
    virtual ~ISerialPort() = default;
    // name is a COMn name from ISerialSystem::listPorts(). baud = 115200 / divisor.
    // parity: 'N', 'E' or 'O' (already upper-cased). Closes a port that is open first.
    virtual bool open(const std::string& name, uint32_t baud, char parity) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Number of bytes received and not yet read.
    virtual size_t available() = 0;
    // Reads up to max queued bytes; returns how many were read (0 when none wait).
    virtual size_t read(uint8_t* buf, size_t max) = 0;
    // Writes all bytes; false when the port failed or the time limit passed.
    virtual bool write(const uint8_t* data, size_t n) = 0;
    virtual void setDTR(bool on) = 0;
    virtual void setRTS(bool on) = 0;
    virtual bool getCTS() = 0;
    // True once the line hung up or failed with an I/O error (adapter unplugged, device gone): the
    // open port is of no further use and should be closed.
    virtual bool lost() const { return false; }
    // Text of the last failure, for status lines.
    virtual std::string lastError() const { return {}; }
    // System error code of the last failure (0 when none is known), for status lines.
    virtual uint32_t lastErrorCode() const { return 0; }
    // A remark about the open port for the operator (e.g. how to get replies sooner); empty when
    // there is nothing to say.
    virtual std::string note() const { return {}; }
};

class ISerialSystem {
public:
    virtual ~ISerialSystem() = default;
    // The port names (COMn), unsorted; the port list component sorts them.
    virtual std::vector<std::string> listPorts() = 0;
    // True when name is in a fresh enumeration and its device exists.
    virtual bool portExists(const std::string& name) = 0;
    virtual std::unique_ptr<ISerialPort> createPort() = 0;
    // Why the last enumeration listed no port although the machine may have some (e.g. a port map
    // that cannot be trusted); empty when nothing is wrong.
    virtual std::string listWarning() { return {}; }
};

}  // namespace isp
