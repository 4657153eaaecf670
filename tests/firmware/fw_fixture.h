#pragma once
// A context over the simulated platform with a scripted user interface and in-memory resources,
// and helpers that write program files with packages into a temporary directory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "components/status_panel.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_world.h"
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

using support::FixedRandom;
using support::MapResources;
using support::NoHid;
using support::TempDir;

// Demo image of a type at a chip kind (format-5 block), with a random body.
inline pack::Bytes Image(uint16_t type, const std::string& version = "1.00",
                         ChipKind kind = KindNumber(19), uint32_t seed = 7,
                         const std::string& date = "2024-01-15") {
    pack::DemoImage demo;
    demo.type = type;
    demo.version = version;
    demo.kind = kind;
    demo.fill = pack::Fill::Random;
    demo.seed = seed + type;
    demo.date = date;
    pack::Bytes image;
    std::string error;
    EXPECT_TRUE(pack::BuildDemoImage(demo, image, error)) << error;
    return image;
}

inline pack::Bytes Package(const pack::Bytes& image) {
    pack::Bytes out;
    std::string error;
    EXPECT_TRUE(pack::BuildPackage(image, out, error)) << error;
    return out;
}

// The directory of a loader test: made before the world, which keeps its program file there.
struct LoaderDir {
    TempDir dir{"isp-fw"};
    // No service marker unless a test writes one.
    Settings MarkerlessSettings() const {
        Settings s;
        s.serviceMarkerPath = dir.file("no-marker");
        return s;
    }
};

struct LoaderFixture : ::testing::Test,
                       LoaderDir,
                       support::VirtualWorld<ScriptedUi, NoHid, FixedRandom, MapResources> {
    LoaderFixture() : VirtualWorld(dir.file("program"), MarkerlessSettings()) {}
    Settings settings = context->settings;
    Context& ctx = *context;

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
