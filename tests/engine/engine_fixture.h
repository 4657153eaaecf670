#pragma once
// Test support for the programming engine: a recording user interface, a platform over the
// virtual loop and the simulated serial ports, and a context on top of them.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "components/status_panel.h"
#include "engine/context.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"

namespace isp::test {

// Records every status line and question; answers questions from a queue (No when empty).
class RecordingUi : public IUserInterface, private StatusPanel::Listener {
public:
    RecordingUi() {
        panel_.setGeometry(100, 40);
        panel_.setListener(this);
    }
    StatusPanel& status() override { return panel_; }
    void message(MsgKind, const std::string& text) override { messages.push_back(text); }
    Reply ask(AskKind, const std::string& text) override {
        questions.push_back(text);
        if (answers.empty()) return Reply::No;
        Reply r = answers.front();
        answers.pop_front();
        return r;
    }
    std::optional<std::string> inputBox(const std::string&, const std::string&,
                                        const std::string&) override {
        return std::nullopt;
    }
    std::optional<uint16_t> chooseFromList(const ListChoice&) override { return std::nullopt; }
    bool showPortDialog(PortDialogModel&) override { return false; }
    void setFirmwareCaption(const std::string&) override {}

    // Every line shown so far, the current one last (trimmed).
    std::vector<std::string> lines() const {
        std::vector<std::string> all = done_;
        if (panel_.count() > 0) all.push_back(panel_.currentTrimmed());
        return all;
    }
    bool sawLine(const std::string& fragment) const {
        for (const auto& l : lines())
            if (l.find(fragment) != std::string::npos) return true;
        return false;
    }
    int countLines(const std::string& start) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.rfind(start, 0) == 0) ++n;
        return n;
    }

    std::deque<Reply> answers;
    std::vector<std::string> questions, messages;

private:
    void panelChanged() override {}
    void lineAdded(const std::string& text) override { done_.push_back(text); }
    StatusPanel panel_;
    std::vector<std::string> done_;
};

class NoHid : public IHidBus {
public:
    bool available() const override { return false; }
    std::vector<HidDeviceInfo> enumerate() override { return {}; }
    HidHandle open(const std::string&) override { return 0; }
    void close(HidHandle) override {}
    bool write(HidHandle, const std::vector<uint8_t>&, std::string&, uint32_t&) override {
        return false;
    }
};

// Deterministic numbers; secureBytes counts up from a seed.
class CountingRandom : public IRandom {
public:
    void seed(uint32_t s) override { v_ = s; }
    uint32_t next() override { return v_ = v_ * 1103515245u + 12345u; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(next() >> 16);
    }

private:
    uint32_t v_ = 7;
};

class NoResources : public IResources {
public:
    bool find(const std::string&, std::string&) const override { return false; }
};

// A context over the virtual loop and simulated ports. A benchmark may hand in a loop of its own.
struct SimWorld {
    explicit SimWorld(std::unique_ptr<sim::VirtualLoop> l = std::make_unique<sim::VirtualLoop>())
        : loopOwner(std::move(l)) {}
    std::unique_ptr<sim::VirtualLoop> loopOwner;
    sim::VirtualLoop& loop = *loopOwner;
    sim::SimSerialSystem ports{loop};
    RecordingUi ui;
    NoHid hid;
    CountingRandom random;
    NoResources resources;
    Platform platform{loop, ports, hid, random, ui, resources, "/nonexistent/isp"};
    std::unique_ptr<Context> ctx = std::make_unique<Context>(platform, Settings{});
};

}  // namespace isp::test
