#pragma once
// A whole update session in virtual time: the engine over the simulated serial line, the device
// simulator on the far end, scripted answers, and a program file with one package.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/scripted_ui.h"
#include "families/access_constants.h"
#include "engine/isp_module/chip_table.h"
#include "engine/context.h"
#include "engine/ispmod.h"
#include "engine/session.h"
#include "tests/support/virtual_world.h"
#include "tools/devsim/sim_device.h"
#include "tools/isp-pack/packtool.h"

namespace isp::test {

// A deterministic sequence that a seed restarts.
struct FixedRandom : support::LcgRandom {
    FixedRandom() : LcgRandom(11) {}
};

// The program's compiled-in resources: only the module image matters to the session.
class Resources : public IResources {
public:
    bool find(const std::string& name, std::string& bytes) const override {
        if (name != kIspModName) return false;
        bytes = IspModResource();
        return true;
    }
};

// One package of the program file the session world writes.
struct FilePackage {
    uint16_t type = 1;
    std::string version = "2.04";
    std::string date = "2024-01-15";
    ChipKind kind = KindNumber(17);
};

// Writes a program file (not ELF: searched from the start) with one package per entry.
inline std::string WriteProgramFile(const std::vector<FilePackage>& packages, std::vector<Bytes>* images) {
    std::vector<pack::Bytes> built;
    for (const FilePackage& f : packages) {
        pack::DemoImage d;
        d.type = f.type;
        d.version = f.version;
        d.date = f.date;
        d.kind = f.kind;
        d.fill = pack::Fill::Random;
        pack::Bytes image;
        std::string error;
        if (!pack::BuildDemoImage(d, image, error)) throw std::runtime_error(error);
        // A real image carries the device's check value of each block in its stored table.
        const int devKind = KindIndex(f.kind) == kClassicKind ? devsim::kClassicKind : KindIndex(f.kind);
        if (const devsim::ChipKindInfo* k = devsim::chipKind(devKind)) devsim::fillStoredTables(image, *k);
        built.push_back(image);
    }
    if (images) *images = built;
    const pack::Bytes program(4096, 0x5A);
    pack::Bytes file;
    std::string error;
    if (!pack::BuildProgramFile(program, built, file, error)) throw std::runtime_error(error);
    // A random name of its own under the temporary folder, never an existing file.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            dir / ("isp-session-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        if (std::filesystem::exists(path)) continue;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!out.flush()) throw std::runtime_error("write");
        return path.string();
    }
    throw std::runtime_error("no temporary file");
}

// A standard-entry device of family 1 with the given memory.
inline devsim::DeviceProfile Family1Device(const Settings& s, int kind = 17) {
    devsim::DeviceProfile p =
        devsim::DeviceProfile::standardEntry(kind, 1, 4800, AccessBytes(s, access::Entry("1")));
    p.entryWord = 0xFFB2;
    return p;
}

// Type 19 with a region register ("W"): its firmware may not go below a floor version.
inline devsim::DeviceProfile PanelWithRegion(const Settings& s) {
    devsim::DeviceProfile p =
        devsim::DeviceProfile::standardEntry(17, 19, 4800, AccessBytes(s, access::Entry("19")));
    p.entryWord = 0xFFB2;
    p.moduleVersion = "5.00";
    p.moduleType = 19;
    p.region = std::array<uint8_t, 8>{0x01, 0, 0, 0, 0, 0, 0, 0};
    return p;
}

// A device of the module families that holds an older program (2.00) of its own type and takes no
// entry string; the family's own way in is added by the caller.
inline devsim::DeviceProfile OlderModule(uint16_t type) {
    devsim::DeviceProfile p = devsim::DeviceProfile::forKind(17);
    p.typeCode = type;
    p.entryBauds = {};
    p.identBlock = devsim::makeIdentBlock(type, "2.00");
    return p;
}

// A receiver card of its own type that answers only at its card number (the program's card
// commands and replies), then prompts at finalBaud.
inline devsim::DeviceProfile ReceiverCard(const Settings& s, uint16_t type, int number,
                                          uint32_t finalBaud) {
    devsim::DeviceProfile p = OlderModule(type);
    p.card.number = number;
    p.card.command = AccessBytes(s, access::CardCommand(type));
    p.card.reply = AccessBytes(s, access::CardReply(type));
    p.card.altCommand = AccessBytes(s, access::CardAltCommand(type));
    p.card.altReply = AccessBytes(s, access::CardAltReply(type));
    p.card.finalBaud = finalBaud;
    p.waitBaud = finalBaud;
    return p;
}

// A device of family 29: rate cycling with a mode byte after the entry string.
inline devsim::DeviceProfile Family29Device(const Settings& s) {
    devsim::DeviceProfile p =
        devsim::DeviceProfile::standardEntry(17, 29, 19200, AccessBytes(s, access::Entry("29")));
    p.entryModeByte = 0;
    return p;
}

// The program file of a world, written before the world's platform is made.
struct SessionProgram {
    explicit SessionProgram(const std::vector<FilePackage>& files) : programPath(WriteProgramFile(files, &images)) {}
    ~SessionProgram() { std::filesystem::remove(programPath); }
    std::vector<Bytes> images;
    std::string programPath;
};

inline Settings SessionSettings() {
    Settings s;
    AddAccessDefaults(s);
    return s;
}

struct SessionWorld : SessionProgram, support::VirtualWorld<ScriptedUi, sim::SimHidBus, FixedRandom, Resources> {
    explicit SessionWorld(const std::vector<FilePackage>& files = {FilePackage{}})
        : SessionProgram(files), VirtualWorld(programPath, SessionSettings()) {
        ui.status().setGeometry(80, 200);
        ctx->rs.PortName = "COM1";
        ctx->loader.programCursor = 1;
    }

    devsim::SimDevice& attach(devsim::DeviceProfile p) {
        device = std::make_unique<devsim::SimDevice>(loop, ports, "COM1", std::move(p));
        return *device;
    }
    // One Program command: the per-command resets, then the session.
    void program(bool unattended = true) {
        ctx->session.unattended = unattended;
        ctx->session.answerMemory = {};
        ctx->session.exitCode &= 0xFFu;
        ctx->loader.programCursor = 1;
        Programowanie(*ctx);
    }
    // The Stop command.
    void stop() {
        ctx->link.countdown = 0;
        ctx->link.aborted = true;
        ctx->link.stoppedByOperator = true;
    }
    // The operator presses Stop once, ms after now.
    void stopAfter(uint32_t ms) {
        stopTimer_ = loop.addTimer(ms, [this] {
            stop();
            loop.removeTimer(stopTimer_);
        });
    }
    uint32_t exitCode() const { return ctx->session.exitCode; }
    // The status lines, for failure messages.
    std::string panel() const {
        std::string all;
        for (const auto& l : ui.lines()) all += l + "\n";
        return all;
    }
    double seconds() { return static_cast<double>(loop.nowUs()) / 1e6; }

    std::unique_ptr<Context>& ctx = context;
    Settings settings = context->settings;
    std::unique_ptr<devsim::SimDevice> device;

private:
    int stopTimer_ = 0;
};

}  // namespace isp::test
