#pragma once
// A context over the simulated platform with a scripted user interface and in-memory resources,
// and helpers that write program files with packages into a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "components/status_panel.h"
#include "engine/context.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"
#include "tools/isp-pack/packtool.h"

namespace isp::testing {

class ScriptedUi : public IUserInterface {
public:
    StatusPanel panel;
    std::vector<std::pair<MsgKind, std::string>> messages;
    std::vector<std::string> captions;
    std::vector<ListChoice> choices;
    std::vector<std::optional<uint16_t>> choiceAnswers;  // consumed in order; empty = Cancel
    bool infoVisible = false;

    StatusPanel& status() override { return panel; }
    void message(MsgKind kind, const std::string& text) override { messages.emplace_back(kind, text); }
    Reply ask(AskKind, const std::string&) override { return Reply::No; }
    std::optional<std::string> inputBox(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<uint16_t> chooseFromList(const ListChoice& choice) override {
        choices.push_back(choice);
        if (choiceAnswers.empty()) return std::nullopt;
        auto a = choiceAnswers.front();
        choiceAnswers.erase(choiceAnswers.begin());
        return a;
    }
    bool showPortDialog(PortDialogModel&) override { return false; }
    void setFirmwareCaption(const std::string& text) override { captions.push_back(text); }
    void setInfoButtonVisible(bool visible) override { infoVisible = visible; }
};

class MapResources : public IResources {
public:
    std::map<std::string, std::string> items;
    bool find(const std::string& name, std::string& bytes) const override {
        auto it = items.find(name);
        if (it == items.end()) return false;
        bytes = it->second;
        return true;
    }
};

class NoHid : public IHidBus {
public:
    std::vector<HidDeviceInfo> enumerate() override { return {}; }
    HidHandle open(const std::string&) override { return 0; }
    void close(HidHandle) override {}
    bool write(HidHandle, const std::vector<uint8_t>&, std::string& error, uint32_t&) override {
        error = "no device";
        return false;
    }
};

class FixedRandom : public IRandom {
public:
    void seed(uint32_t) override {}
    uint32_t next() override { return 4; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    }
};

// A temporary directory removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "isp-fw-XXXXXX").string();
        path_ = mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Demo image of a type at a chip kind (format-5 block), with a random body.
inline pack::Bytes Image(uint16_t type, const std::string& version = "1.00",
                         ChipKind kind = KindNumber(19), uint32_t seed = 7,
                         const std::string& date = "2024-01-15") {
    pack::DemoImageSpec spec;
    spec.type = type;
    spec.version = version;
    spec.kind = kind;
    spec.fill = pack::Fill::Random;
    spec.seed = seed + type;
    spec.date = date;
    pack::Bytes image;
    std::string error;
    EXPECT_TRUE(pack::BuildDemoImage(spec, image, error)) << error;
    return image;
}

inline pack::Bytes Package(const pack::Bytes& image) {
    pack::Bytes out;
    std::string error;
    EXPECT_TRUE(pack::BuildPackage(image, out, error)) << error;
    return out;
}

struct LoaderFixture : ::testing::Test {
    sim::VirtualLoop loop;
    sim::SimSerialSystem serial{loop};
    NoHid hid;
    FixedRandom random;
    ScriptedUi ui;
    MapResources resources;
    TempDir dir;
    Platform platform{loop, serial, hid, random, ui, resources, dir.file("program")};
    Settings settings = [this] {
        Settings s;
        s.serviceMarkerPath = dir.file("no-marker");
        return s;
    }();
    Context ctx{platform, settings};

    // Writes the program file: a non-ELF prefix (searched from offset 0) and the packages.
    void WriteProgram(const std::vector<pack::Bytes>& images, const std::string& prefix = "junk") {
        pack::Bytes bytes(prefix.begin(), prefix.end());
        for (const auto& img : images) {
            auto p = Package(img);
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        WriteRaw(bytes);
    }
    void WriteRaw(const pack::Bytes& bytes) {
        std::string error;
        ASSERT_TRUE(pack::WriteWholeFile(platform.programPath, bytes, error)) << error;
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> t;
        for (const auto& m : ui.messages) t.push_back(m.second);
        return t;
    }
};

}  // namespace isp::testing
