#pragma once
// A simulated device on a port of the virtual loop: the SimSerialDevice end of a SimLine.
#include <memory>
#include <string>

#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"
#include "tools/devsim/device_model.h"

namespace isp::devsim {

class SimDevice : public sim::SimSerialDevice, private DeviceTransport {
public:
    // Adds the port `portName` to `ports` with this device attached.
    SimDevice(sim::VirtualLoop& loop, sim::SimSerialSystem& ports, std::string portName, DeviceProfile profile);
    ~SimDevice() override;
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    DeviceModel& model() { return *model_; }
    sim::SimLine& line() { return *line_; }

    void hostOpened(uint32_t baud, char parity) override;
    void hostClosed() override;
    void hostByte(uint8_t b) override;

private:
    uint64_t nowUs() override { return loop_.nowUs(); }
    void schedule(uint64_t delayUs, std::function<void()> fn) override;
    void send(const uint8_t* data, size_t n, uint32_t baud, char parity) override;
    void vanish() override;
    void unplug() override;
    void plug() override;

    sim::VirtualLoop& loop_;
    sim::SimSerialSystem& ports_;
    std::string name_;
    sim::SimLine* line_ = nullptr;
    uint32_t hostBaud_ = 0;
    char hostParity_ = 'N';
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<DeviceModel> model_;
};

}  // namespace isp::devsim
