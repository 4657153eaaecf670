#pragma once
// A context over virtual time with a simulated serial line and a simulated HID bus, plus device
// ends that record what reached them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "link/link.h"
#include "tests/support/virtual_world.h"

namespace isp::linktest {

using Bytes = std::vector<uint8_t>;

// Records status lines and messages, shows the HID list and the status bar, and answers the
// port dialog through onPortDialog.
class Ui : public support::RecordingUi {
public:
    Ui() : RecordingUi(120, 40) {}
    bool showPortDialog(PortDialogModel& model) override {
        dialogs.push_back(model);
        return onPortDialog ? onPortDialog(model) : false;
    }
    void setStatusBar(int panel, const std::string& text) override {
        if (panel == 1) statusBar1 = text;
    }
    void setHidList(const std::vector<std::string>& l, bool visible) override {
        hidLines = l;
        hidVisible = visible;
    }
    int hidListSelection() override { return selection; }

    std::function<bool(PortDialogModel&)> onPortDialog;
    std::vector<PortDialogModel> dialogs;
    std::vector<std::string> hidLines;
    std::string statusBar1 = "(unset)";
    bool hidVisible = false;
    int selection = -1;
};

using support::FixedRandom;
using support::NoResources;

// The far end of the simulated serial line: records each byte with its arrival time.
struct Recorder : sim::SimSerialDevice {
    std::vector<std::pair<uint64_t, uint8_t>> got;
    sim::VirtualLoop* loop = nullptr;
    void hostOpened(uint32_t, char) override {}
    void hostClosed() override {}
    void hostByte(uint8_t b) override { got.emplace_back(loop->nowUs(), b); }
    Bytes bytes() const {
        Bytes out;
        for (auto& [t, b] : got) out.push_back(b);
        return out;
    }
};

struct World : support::VirtualWorld<Ui, sim::SimHidBus, FixedRandom, NoResources> {
    std::unique_ptr<Context>& owned = context;
    Context& ctx = *context;
    Recorder device;
    sim::SimLine* line = nullptr;

    // A serial session on COM1 at 115200 bd for device type t.
    explicit World(uint16_t t = 1) {
        device.loop = &loop;
        line = &ports.addPort("COM1", &device);
        ctx.session.deviceType = t;
        LinkAttach(ctx);
        ctx.rs.PortName = "COM1";
        ctx.rs.RSinit(1, 'N');
    }
    // Bytes from the device to the host, at the host's rate.
    void reply(const Bytes& b) { line->deviceSend(b, 115200); }
    // Everything LinkRead delivers within ms of virtual time.
    Bytes readFor(uint32_t ms) {
        Bytes out;
        ctx.link.countdown = ms + 200;
        uint8_t b;
        while (WaitByte(ctx, b)) out.push_back(b);
        return out;
    }
};

}  // namespace isp::linktest
