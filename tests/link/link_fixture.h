#pragma once
// A context over virtual time with a simulated serial line and a simulated HID bus, plus device
// ends that record what reached them.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/status_panel.h"
#include "engine/context.h"
#include "link/link.h"
#include "platform/sim/sim_hid.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"

namespace isp::linktest {

using Bytes = std::vector<uint8_t>;

class Ui : public IUserInterface, private StatusPanel::Listener {
public:
    Ui() {
        panel_.setGeometry(120, 40);
        panel_.setListener(this);
    }
    StatusPanel& status() override { return panel_; }
    void message(MsgKind, const std::string& text) override { messages.push_back(text); }
    Reply ask(AskKind, const std::string&) override { return Reply::No; }
    std::optional<std::string> inputBox(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<uint16_t> chooseFromList(const ListChoice&) override { return std::nullopt; }
    bool showPortDialog(PortDialogModel& model) override {
        dialogs.push_back(model);
        return onPortDialog ? onPortDialog(model) : false;
    }
    void setFirmwareCaption(const std::string&) override {}
    void setStatusBar(int panel, const std::string& text) override {
        if (panel == 1) statusBar1 = text;
    }
    void setHidList(const std::vector<std::string>& l, bool visible) override {
        hidLines = l;
        hidVisible = visible;
    }
    int hidListSelection() override { return selection; }

    std::vector<std::string> lines() const {
        std::vector<std::string> all = done_;
        if (panel_.count() > 0) all.push_back(panel_.currentTrimmed());
        return all;
    }
    bool sawLineStarting(const std::string& start) const {
        for (const auto& l : lines())
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }

    std::function<bool(PortDialogModel&)> onPortDialog;
    std::vector<PortDialogModel> dialogs;
    std::vector<std::string> messages, hidLines;
    std::string statusBar1 = "(unset)";
    bool hidVisible = false;
    int selection = -1;

private:
    void panelChanged() override {}
    void lineAdded(const std::string& text) override { done_.push_back(text); }
    StatusPanel panel_;
    std::vector<std::string> done_;
};

class FixedRandom : public IRandom {
public:
    void seed(uint32_t) override {}
    uint32_t next() override { return 4; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    }
};

class NoResources : public IResources {
public:
    bool find(const std::string&, std::string&) const override { return false; }
};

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

struct World {
    sim::VirtualLoop loop;
    sim::SimSerialSystem ports{loop};
    sim::SimHidBus hid{loop};
    Ui ui;
    FixedRandom random;
    NoResources resources;
    Platform platform{loop, ports, hid, random, ui, resources, "/nonexistent/isp"};
    std::unique_ptr<Context> owned = std::make_unique<Context>(platform, Settings{});
    Context& ctx = *owned;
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
