/*
 * Simulates several expander device models sharing one serial line. Host events fan out to every
 * member's model. Each member's output is queued as a timestamped burst, and one flush runs
 * `kMeetUs` after the first queued burst. A lone burst is sent unchanged; otherwise all bursts are
 * laid onto byte slots by start time, and overlapping bytes are ANDed after skewing.
 * `SimExpanderBus` attaches this to a port of the virtual loop and acts as the bus's transport for
 * time, timers and output. Both classes hold an alive flag that their destructors clear, so
 * callbacks still queued afterwards do nothing.
 */
#include "tools/devsim/expanders/bus.h"

#include <algorithm>

#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {
// Answers that start within this time of each other are on the wire together.
constexpr uint64_t kMeetUs = 2000;

uint8_t Skewed(uint8_t b, size_t member) {
    // Rotates left by 1 to 7 bits chosen by member index mod 7, so members 0 and 7 share a
    // rotation. For example, b 0x81 for member 0 rotates by 1 to give 0x03.
    const unsigned k = 1 + static_cast<unsigned>(member % 7);
    return static_cast<uint8_t>((b << k) | (b >> (8 - k)));
}
}  // namespace

DeviceProfile expanderProfile(int address, uint16_t type, int kind, const std::string& version) {
    // Starts from the chip kind's defaults, then pins the address, the 38400 bd rates, the "V"
    // module form and a fixed identification block.
    DeviceProfile p = DeviceProfile::forKind(kind);
    p.typeCode = type;
    p.expander.address = address;
    p.entryBauds = {38400};
    p.waitBaud = 38400;
    p.moduleForm = ModuleForm::V;
    p.moduleType = type;
    p.identBlock = makeIdentBlock(type, version, "2024-01-15", "BUS EXPANDER");
    return p;
}

// One member's transport: the bus's clock and timers, its output into the bus.
struct ExpanderBus::Member : DeviceTransport {
    // The model keeps this Member as its transport; the Member owns the model, so the transport
    // outlives it.
    Member(ExpanderBus& b, size_t i, DeviceProfile p) : bus(b), index(i) {
        model = std::make_unique<DeviceModel>(std::move(p), *this);
    }
    // Every member shares the line's clock and timer queue, so their bursts are timestamped on one
    // time base.
    uint64_t nowUs() override { return bus.line_.nowUs(); }
    void schedule(uint64_t delayUs, std::function<void()> fn) override { bus.line_.schedule(delayUs, std::move(fn)); }
    void send(const uint8_t* data, size_t n, uint32_t baud, char parity) override {
        bus.memberSend(index, data, n, baud, parity);
    }
    void vanish() override {}
    bool carriesParity() const override { return bus.line_.carriesParity(); }

    ExpanderBus& bus;
    size_t index;
    std::unique_ptr<DeviceModel> model;
};

ExpanderBus::ExpanderBus(DeviceTransport& line, std::vector<DeviceProfile> members) : line_(line) {
    for (size_t i = 0; i < members.size(); ++i)
        members_.push_back(std::make_unique<Member>(*this, i, std::move(members[i])));
}

// Clearing the flag makes a flush already queued on the line skip `flush()` on a destroyed bus.
ExpanderBus::~ExpanderBus() { *alive_ = false; }

DeviceModel& ExpanderBus::member(size_t i) { return *members_.at(i)->model; }

void ExpanderBus::hostOpened(uint32_t baud, char parity) {
    for (auto& m : members_) m->model->hostOpened(baud, parity);
}

void ExpanderBus::hostClosed() {
    for (auto& m : members_) m->model->hostClosed();
}

void ExpanderBus::hostBytes(const uint8_t* data, size_t n, uint32_t baud, char parity) {
    for (auto& m : members_) m->model->hostBytes(data, n, baud, parity);
}

void ExpanderBus::setLogSink(std::function<void(const std::string&)> sink) {
    for (auto& m : members_) {
        const std::string tag = "[" + std::to_string(m->index) + "] ";
        // Each member's log lines get its index as a prefix, e.g. "[2] ".
        m->model->setLogSink([sink, tag](const std::string& line) { sink(tag + line); });
    }
}

void ExpanderBus::memberSend(size_t member, const uint8_t* data, size_t n, uint32_t baud, char parity) {
    pending_.push_back(Burst{member, line_.nowUs(), std::vector<uint8_t>(data, data + n), baud, parity});
    // Only the first burst of a window schedules a flush; bursts queued before it runs join that
    // same flush.
    if (flushScheduled_) return;
    flushScheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    line_.schedule(kMeetUs, [this, alive] {
        auto a = alive.lock();
        if (a && *a) flush();
    });
}

void ExpanderBus::flush() {
    flushScheduled_ = false;
    std::vector<Burst> bursts;
    bursts.swap(pending_);
    if (bursts.empty()) return;
    // A single burst crosses unchanged and is not counted as a collision.
    if (bursts.size() == 1) {
        line_.send(bursts[0].bytes.data(), bursts[0].bytes.size(), bursts[0].baud, bursts[0].parity);
        return;
    }
    ++collisions_;
    const uint64_t first = std::min_element(bursts.begin(), bursts.end(), [](const Burst& a, const Burst& b) {
                               return a.startUs < b.startUs;
                           })->startUs;
    // One byte is taken as 10 bit times at the first burst's rate. At 38400 bd this is
    // 10,000,000/38400 = 260 µs; the other bursts' rates are not used.
    const uint64_t byteUs = std::max<uint64_t>(10'000'000ull / std::max<uint32_t>(bursts[0].baud, 1), 1);
    // Each byte slot on the wire with the bytes driven into it.
    std::vector<std::vector<std::pair<size_t, uint8_t>>> slots;
    for (const Burst& b : bursts) {
        // A burst that starts 600 µs after the first, at 260 µs per byte, begins in slot 2.
        const size_t at = static_cast<size_t>((b.startUs - first) / byteUs);
        if (slots.size() < at + b.bytes.size()) slots.resize(at + b.bytes.size());
        for (size_t i = 0; i < b.bytes.size(); ++i) slots[at + i].emplace_back(b.member, b.bytes[i]);
    }
    std::vector<uint8_t> wire;
    for (const auto& slot : slots) {
        if (slot.empty()) continue;  // nobody drove it: the line idles
        if (slot.size() == 1) {
            wire.push_back(slot[0].second);
            continue;
        }
        // The result starts all ones and ANDs in each driver's skewed byte, so any driver's 0 bit
        // wins.
        uint8_t x = 0xFF;
        for (const auto& [member, b] : slot) x = static_cast<uint8_t>(x & Skewed(b, member));
        wire.push_back(x);
    }
    // The merged bytes go out at the first burst's rate and parity.
    line_.send(wire.data(), wire.size(), bursts[0].baud, bursts[0].parity);
}

SimExpanderBus::SimExpanderBus(sim::VirtualLoop& loop, sim::SimSerialSystem& ports, std::string portName,
                               std::vector<DeviceProfile> members)
    : loop_(loop), ports_(ports), name_(std::move(portName)) {
    // Registers this object as the device of the named port and keeps the port's line for output.
    line_ = &ports_.addPort(name_, this);
    // The bus gets this object's private transport side, so member output reaches the port through
    // `send` below.
    bus_ = std::make_unique<ExpanderBus>(static_cast<DeviceTransport&>(*this), std::move(members));
}

SimExpanderBus::~SimExpanderBus() {
    *alive_ = false;
    bus_.reset();
    // Detaches only if the port still has this object attached.
    if (line_ && line_->device() == this) line_->attach(nullptr);
}

void SimExpanderBus::hostOpened(uint32_t baud, char parity) {
    hostBaud_ = baud;
    hostParity_ = parity;
    bus_->hostOpened(baud, parity);
}

void SimExpanderBus::hostClosed() { bus_->hostClosed(); }

// Each host byte is passed on with the rate and parity of the last `hostOpened`.
void SimExpanderBus::hostByte(uint8_t b) { bus_->hostBytes(&b, 1, hostBaud_, hostParity_); }

void SimExpanderBus::schedule(uint64_t delayUs, std::function<void()> fn) {
    std::weak_ptr<bool> alive = alive_;
    // Every timer is wrapped so it runs only while this object is alive.
    loop_.after(delayUs, [alive, fn = std::move(fn)] {
        auto a = alive.lock();
        if (a && *a) fn();
    });
}

void SimExpanderBus::send(const uint8_t* data, size_t n, uint32_t baud, char parity) {
    line_->deviceSend(data, n, baud, parity);
}

}  // namespace isp::devsim
