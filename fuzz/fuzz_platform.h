// The platform parts a fuzzed session needs but never exercises: no program resources, no USB
// devices, a random source that always gives zeros (runs must repeat exactly) and a window that
// answers every question the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "components/status_panel.h"
#include "platform/platform.h"
#include "platform/ui.h"

namespace fuzz {

class NoResources : public isp::IResources {
public:
    bool find(const std::string&, std::string&) const override { return false; }
};

class NoHid : public isp::IHidBus {
public:
    std::vector<isp::HidDeviceInfo> enumerate() override { return {}; }
    isp::HidHandle open(const std::string&) override { return 0; }
    void close(isp::HidHandle) override {}
    bool write(isp::HidHandle, const std::vector<uint8_t>&, std::string&, uint32_t&) override { return false; }
};

class ZeroRandom : public isp::IRandom {
public:
    void seed(uint32_t) override {}
    uint32_t next() override { return 0; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = 0;
    }
};

class QuietUi : public isp::IUserInterface {
public:
    explicit QuietUi(std::optional<uint16_t> listChoice = std::nullopt) : listChoice_(listChoice) {}
    isp::StatusPanel panel;
    isp::StatusPanel& status() override { return panel; }
    void message(isp::MsgKind, const std::string&) override {}
    isp::Reply ask(isp::AskKind, const std::string&) override { return isp::Reply::No; }
    std::optional<std::string> inputBox(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<uint16_t> chooseFromList(const isp::ListChoice&) override { return listChoice_; }
    bool showPortDialog(isp::PortDialogModel&) override { return false; }
    void setFirmwareCaption(const std::string&) override {}

private:
    std::optional<uint16_t> listChoice_;
};

}  // namespace fuzz
