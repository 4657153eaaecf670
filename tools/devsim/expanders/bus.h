#pragma once
// A bus of expanders on one line: every member hears every byte the host sends, and what the
// members send meets on the wire. Answers that overlap in time garble each other: the bus puts
// the AND of the overlapping bytes on the line, each member's byte turned by its own bit skew (two
// drivers on an RS-485 pair are never in step), so two expanders at one address give replies
// that no check accepts, while a lone answer crosses unchanged.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"
#include "tools/devsim/device_model.h"

namespace isp::devsim {

// A member profile: an expander of the given type and chip kind at `address`, in its application,
// at 38400 bd, with the "V" module reply (its type in the reply) and a format-5 identification
// block of `version`.
DeviceProfile expanderProfile(int address, uint16_t type, int kind, const std::string& version);

class ExpanderBus : public LineDevice {
public:
    // `line` carries the merged output; it must outlive the bus.
    ExpanderBus(DeviceTransport& line, std::vector<DeviceProfile> members);
    ~ExpanderBus() override;
    ExpanderBus(const ExpanderBus&) = delete;
    ExpanderBus& operator=(const ExpanderBus&) = delete;

    void hostOpened(uint32_t baud, char parity) override;
    void hostClosed() override;
    void hostBytes(const uint8_t* data, size_t n, uint32_t baud, char parity) override;

    size_t size() const { return members_.size(); }
    DeviceModel& member(size_t i);
    uint64_t collisions() const { return collisions_; }
    void setLogSink(std::function<void(const std::string&)> sink);

private:
    struct Member;
    struct Burst {
        size_t member;
        uint64_t startUs;
        std::vector<uint8_t> bytes;
        uint32_t baud;
        char parity;
    };
    void memberSend(size_t member, const uint8_t* data, size_t n, uint32_t baud, char parity);
    void flush();

    DeviceTransport& line_;
    std::vector<std::unique_ptr<Member>> members_;
    std::vector<Burst> pending_;
    bool flushScheduled_ = false;
    uint64_t collisions_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The bus on a port of the virtual loop.
class SimExpanderBus : public sim::SimSerialDevice, private DeviceTransport {
public:
    SimExpanderBus(sim::VirtualLoop& loop, sim::SimSerialSystem& ports, std::string portName,
                   std::vector<DeviceProfile> members);
    ~SimExpanderBus() override;
    SimExpanderBus(const SimExpanderBus&) = delete;
    SimExpanderBus& operator=(const SimExpanderBus&) = delete;

    ExpanderBus& bus() { return *bus_; }
    sim::SimLine& line() { return *line_; }

    void hostOpened(uint32_t baud, char parity) override;
    void hostClosed() override;
    void hostByte(uint8_t b) override;

private:
    uint64_t nowUs() override { return loop_.nowUs(); }
    void schedule(uint64_t delayUs, std::function<void()> fn) override;
    void send(const uint8_t* data, size_t n, uint32_t baud, char parity) override;
    void vanish() override {}

    sim::VirtualLoop& loop_;
    sim::SimSerialSystem& ports_;
    std::string name_;
    sim::SimLine* line_ = nullptr;
    uint32_t hostBaud_ = 0;
    char hostParity_ = 'N';
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<ExpanderBus> bus_;
};

}  // namespace isp::devsim
