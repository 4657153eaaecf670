/*
 * Adapts HidModule to the virtual loop's HID bus. The constructor copies the profile's identity
 * into info_, builds the module with this object as its port and plugs it in. Host reports enter
 * through hostReport, and the module's input reports leave through input. The module's leave and
 * arrive unplug it and plug it back under a fresh path. Loop callbacks check the shared alive
 * flag, so none reach a destroyed object.
 */
#include "tools/devsim/hid/sim_hid_module.h"

namespace isp::devsim {

namespace {
constexpr uint16_t kMakerVendorId = 0x24D5;
}  // namespace

SimHidModule::SimHidModule(sim::VirtualLoop& loop, sim::SimHidBus& bus, HidModuleProfile profile)
    : loop_(loop), bus_(bus) {
    info_.vendorId = kMakerVendorId;
    info_.productId = profile.productId;
    info_.product = profile.product;
    info_.serial = profile.serial;
    info_.manufacturer = profile.manufacturer;
    info_.location = profile.location;
    info_.inputReportLength = profile.inputReportLength;
    info_.outputReportLength = profile.outputReportLength;
    module_ = std::make_unique<HidModule>(std::move(profile), static_cast<HidPort&>(*this));
    arrive();
}

SimHidModule::~SimHidModule() {
    *alive_ = false;
    module_.reset();
}

void SimHidModule::schedule(uint64_t delayUs, std::function<void()> fn) {
    loop_.after(delayUs, [alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

void SimHidModule::hostReport(const std::vector<uint8_t>& report) {
    if (pulled_) return;
    ++reports_;
    module_->outputReport(report);
    // The count is checked after delivery, so the report that reaches the limit still gets to the
    // module. Once pulled, arrive and input do nothing for good.
    if (pullAfterReports != 0 && reports_ >= pullAfterReports) {
        pulled_ = true;
        pulledAtUs_ = loop_.nowUs();
        leave();
    }
}

void SimHidModule::input(const std::vector<uint8_t>& report) {
    if (!path_.empty() && !pulled_) bus_.deviceSend(path_, report);
}

void SimHidModule::leave() {
    if (path_.empty()) return;
    bus_.unplug(path_);
    path_.clear();
}

void SimHidModule::arrive() {
    if (pulled_ || !path_.empty()) return;
    HidDeviceInfo i = info_;
    i.path.clear();  // a new attachment
    path_ = bus_.plug(i, this);
    ++arrivals_;
}

}  // namespace isp::devsim
