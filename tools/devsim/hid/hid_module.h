#pragma once
// A USB module seen from the device: it takes the host's output reports (numbered 64-byte reports
// with a sequence byte; a 16-bit count at the start of the assembled buffer), answers in input
// reports of the same layout, and behaves as its family does:
//
//   Probe          the probe puts it into its ISP mode; after a run that wrote it, it finishes its
//                  programming by itself and then answers the probe again
//   ModuleRequest  in its application it answers its request with "ISP-Ready", drops off the bus
//                  and comes back in its update mode; a run restarts it the same way back into its
//                  application (after finishing its programming when it was written)
//   NetworkModule  the request restarts it into its loader, which answers an empty command with
//                  "ISP" and starts the ISP module behind it on its start command ("?") and the
//                  start text ("ISP-Ready"); that module then takes checked frames; after a run
//                  that wrote it the module names itself ("OK:..."), drops off and comes back in
//                  its application; the reset marker (count FF FF) restarts the loader likewise
//   Plain          the access-control reader: its loader is what sits on the bus, always ready for
//                  ISP commands, which come bare, one per output report (number 1 for up to 32
//                  bytes, 2 for more, zero-padded: the loader knows each command's length from its
//                  own command set); it answers in one input report (number 1 for up to 32 bytes,
//                  2 for more); the run command restarts it (after finishing its programming when
//                  it was written) and its loader comes back on the bus
//
// A unit of two parts (the GSM unit) is a ModuleRequest module with a second ISP module behind the
// probe: in its application or its update mode the probe starts the second part's ISP mode; that
// part's run command restarts the whole unit into its application, as the probing module does.
// Each part keeps its own memory.
//
// The ISP module behind the reports is the serial device's DeviceModel; bare commands reach it as
// the checked frames it reads. Every return to the bus is a new attachment (a new id on the bus).
#include <cstdint>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/devsim/device_model.h"

namespace isp::devsim {

// What the module needs of the bus it sits on.
class HidPort {
public:
    virtual ~HidPort() = default;
    virtual uint64_t nowUs() = 0;
    virtual void schedule(uint64_t delayUs, std::function<void()> fn) = 0;
    // One input report to the host (byte 0 the report number).
    virtual void input(const std::vector<uint8_t>& report) = 0;
    // Drop off the bus, and come back as a new attachment with the same strings.
    virtual void leave() = 0;
    virtual void arrive() = 0;
};

enum class HidBehaviour { Probe, ModuleRequest, NetworkModule, Plain };

struct HidModuleProfile {
    uint16_t productId = 105;
    std::string product = "USB module", serial = "SIM0001", manufacturer = "Simulated";
    std::string location = "1-1";
    uint16_t inputReportLength = 64, outputReportLength = 64;  // with the report number byte
    HidBehaviour behaviour = HidBehaviour::ModuleRequest;
    std::vector<uint8_t> request;       // the module request it answers
    std::vector<uint8_t> startCommand;  // network modules: starts the ISP module behind the loader
    std::string doneText;               // network modules: sent when it has finished ("OK:...")
    bool startsInUpdateMode = false;    // plugged in already in its update mode / loader
    std::string backSerial;             // non-empty: the serial it comes back with from a restart
    uint64_t pullAfterReports = 0;      // pulled out for good after this many host reports
    uint32_t leaveAfterMs = 100;        // from its last answer to dropping off the bus
    uint32_t backAfterMs = 1500;        // off the bus during a restart
    uint32_t finishMs = 2500;           // programming by itself after a run that wrote it
    uint32_t answerUs = 2000;           // the loader's own answers
    DeviceProfile isp;                  // the ISP module (memory, identification, timing)
    std::optional<DeviceProfile> pairedIsp;  // a unit of two parts: the part behind the probe
};

enum class HidModuleMode { Application, Update, Off };

class HidModule : private DeviceTransport {
public:
    HidModule(HidModuleProfile profile, HidPort& port);
    ~HidModule() override;
    HidModule(const HidModule&) = delete;
    HidModule& operator=(const HidModule&) = delete;

    // One output report from the host (byte 0 the report number).
    void outputReport(const std::vector<uint8_t>& report);

    const HidModuleProfile& profile() const { return p_; }
    HidModuleMode mode() const { return mode_; }
    bool ispStarted() const;
    const std::vector<uint8_t>& memory() const { return model_->memory(); }
    // A part's memory (0 the module, 1 the part behind the probe of a unit of two parts).
    std::vector<uint8_t> partMemory(int part) const;
    const std::vector<std::string>& log() const { return log_; }
    void setLogSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
    int restarts() const { return restarts_; }
    // The buffers the host sent, each its count field and what followed (for tests).
    std::vector<std::vector<uint8_t>> received;

private:
    using Bytes = std::vector<uint8_t>;
    // DeviceTransport of the ISP module: its answers become replies.
    uint64_t nowUs() override { return port_.nowUs(); }
    void schedule(uint64_t delayUs, std::function<void()> fn) override;
    void send(const uint8_t* data, size_t n, uint32_t baud, char parity) override;
    void vanish() override;

    void note(const std::string& line);
    void buffer(const Bytes& buf);
    void plainReport(const Bytes& r);
    void command(const Bytes& payload, bool resetMarker);
    void applicationCommand(const Bytes& payload);
    void updateCommand(const Bytes& payload, bool resetMarker);
    void toIsp(const Bytes& bytes);
    void afterIsp();
    void reply(const Bytes& bytes, uint64_t delayUs);
    // Drops off the bus leaveMs from now and comes back offMs later in `into` (Off: stays away).
    void restart(HidModuleMode into, uint32_t leaveMs, uint32_t offMs);
    void newModel(bool isp);
    // The part the next model plays (a unit of two parts; always 0 otherwise).
    void selectPart(int part);
    bool probeStartsIsp(const Bytes& payload) const;

    HidModuleProfile p_;
    HidPort& port_;
    std::unique_ptr<DeviceModel> model_;
    int part_ = 0;       // the part the next model plays
    int modelPart_ = 0;  // the part model_ plays
    std::array<std::optional<Bytes>, 2> kept_;  // the memory of each part when it last stopped
    std::vector<std::unique_ptr<DeviceModel>> retired_;  // earlier ISP modules (restarts)
    uint64_t busyUntilUs_ = 0;  // programming by itself: the application does not answer
    HidModuleMode mode_ = HidModuleMode::Application;
    bool loaderStarting_ = false;  // network loader: the start command came, the text is awaited
    Bytes assembly_;
    uint32_t nextSeq_ = 0;
    uint64_t epoch_ = 0;           // bumps on every restart; stale delayed calls check it
    std::vector<std::string> log_;
    std::function<void(const std::string&)> sink_;
    int restarts_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The device's own framing: the checked frame around a command, as the ISP module reads it, and
// the input reports around a reply (at most 184 bytes each).
std::vector<uint8_t> hidCheckedFrame(const std::vector<uint8_t>& payload);
std::vector<std::vector<uint8_t>> hidReplyReports(const std::vector<uint8_t>& reply);
// The plain family's input reports around a reply: number 1 for up to 32 bytes, 2 for more (as
// many as it takes), each zero-padded to its length (33, or the input report length).
std::vector<std::vector<uint8_t>> hidPlainReplyReports(const std::vector<uint8_t>& reply, size_t inputLength);

// The plain family's report lengths.
inline constexpr uint16_t kPlainReportLength = 133;

}  // namespace isp::devsim
