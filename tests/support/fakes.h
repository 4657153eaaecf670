#pragma once
// Small stand-ins for the platform services a test or benchmark does not exercise.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "components/status_panel.h"
#include "engine/context.h"

namespace isp::support {

// A machine without a USB HID bus.
class NoHid : public IHidBus {
public:
    bool available() const override { return false; }
    std::vector<HidDeviceInfo> enumerate() override { return {}; }
    HidHandle open(const std::string&) override { return 0; }
    void close(HidHandle) override {}
    bool write(HidHandle, const std::vector<uint8_t>&, std::string& error, uint32_t&) override {
        error = "no device";
        return false;
    }
};

// Always the same number; secure bytes count 0, 1, 2, ...
class FixedRandom : public IRandom {
public:
    explicit FixedRandom(uint32_t value = 4) : value_(value) {}
    void seed(uint32_t) override {}
    uint32_t next() override { return value_; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    }

private:
    uint32_t value_;
};

// A deterministic sequence (linear congruential) that a seed restarts.
class LcgRandom : public IRandom {
public:
    explicit LcgRandom(uint32_t start = 7) : v_(start) {}
    void seed(uint32_t s) override { v_ = s; }
    uint32_t next() override { return v_ = v_ * 1103515245u + 12345u; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(next() >> 16);
    }

private:
    uint32_t v_;
};

class NoResources : public IResources {
public:
    bool find(const std::string&, std::string&) const override { return false; }
};

// Resources a test fills by name.
class MapResources : public IResources {
public:
    std::map<std::string, std::string> items;
    bool find(const std::string& name, std::string& bytes) const override;
};

// Answers No, cancels every box and dialog, keeps nothing: for benchmarks.
class QuietUi : public IUserInterface {
public:
    QuietUi(int width = 80, int height = 100) { panel_.setGeometry(width, height); }
    StatusPanel& status() override { return panel_; }
    void message(MsgKind, const std::string&) override {}
    Reply ask(AskKind, const std::string&) override { return Reply::No; }
    std::optional<std::string> inputBox(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<uint16_t> chooseFromList(const ListChoice&) override { return std::nullopt; }
    bool showPortDialog(PortDialogModel&) override { return false; }
    void setFirmwareCaption(const std::string&) override {}

private:
    StatusPanel panel_;
};

// Records every status line, message and question; answers questions from a queue (No when it
// is empty) and cancels every other box and dialog.
class RecordingUi : public IUserInterface, private StatusPanel::Listener {
public:
    explicit RecordingUi(int width = 100, int height = 40);
    StatusPanel& status() override { return panel_; }
    void message(MsgKind, const std::string& text) override { messages.push_back(text); }
    Reply ask(AskKind, const std::string& text) override;
    std::optional<std::string> inputBox(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<uint16_t> chooseFromList(const ListChoice&) override { return std::nullopt; }
    bool showPortDialog(PortDialogModel&) override { return false; }
    void setFirmwareCaption(const std::string&) override {}

    // Every line shown so far, the current one last (trimmed).
    std::vector<std::string> lines() const;
    bool sawLine(const std::string& fragment) const;
    bool sawLineStarting(const std::string& start) const { return countLines(start) > 0; }
    int countLines(const std::string& start) const;

    std::deque<Reply> answers;
    std::vector<std::string> questions, messages;

private:
    void panelChanged() override {}
    void lineAdded(const std::string& text) override { done_.push_back(text); }
    StatusPanel panel_;
    std::vector<std::string> done_;
};

}  // namespace isp::support
