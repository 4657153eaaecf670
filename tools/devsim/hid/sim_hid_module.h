#pragma once
// A USB module on the simulated HID bus of the virtual loop (session tests). Its restarts unplug it
// and plug it back as a new attachment; a test may change the strings it comes back with, or pull
// it out for good after a number of host reports.
#include <memory>
#include <string>

#include "platform/sim/sim_hid.h"
#include "platform/sim/virtual_loop.h"
#include "tools/devsim/hid/hid_module.h"

namespace isp::devsim {

class SimHidModule : public sim::SimHidDevice, private HidPort {
public:
    // Plugs the module in.
    SimHidModule(sim::VirtualLoop& loop, sim::SimHidBus& bus, HidModuleProfile profile);
    ~SimHidModule() override;
    SimHidModule(const SimHidModule&) = delete;
    SimHidModule& operator=(const SimHidModule&) = delete;

    HidModule& module() { return *module_; }
    const std::string& path() const { return path_; }  // empty while off the bus
    // The identity it comes back with after a restart (change it to come back as another unit).
    HidDeviceInfo& identity() { return info_; }
    // Pulled out after this many host reports, for good (0 = never).
    uint64_t pullAfterReports = 0;
    uint64_t reports() const { return reports_; }
    uint64_t pulledAtUs() const { return pulledAtUs_; }  // 0 = not pulled
    int arrivals() const { return arrivals_; }

    void hostReport(const std::vector<uint8_t>& report) override;

private:
    uint64_t nowUs() override { return loop_.nowUs(); }
    void schedule(uint64_t delayUs, std::function<void()> fn) override;
    void input(const std::vector<uint8_t>& report) override;
    void leave() override;
    void arrive() override;

    sim::VirtualLoop& loop_;
    sim::SimHidBus& bus_;
    HidDeviceInfo info_;
    std::string path_;
    bool pulled_ = false;
    uint64_t pulledAtUs_ = 0;
    uint64_t reports_ = 0;
    int arrivals_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<HidModule> module_;
};

}  // namespace isp::devsim
