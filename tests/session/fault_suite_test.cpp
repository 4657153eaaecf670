// What a production line meets, at every stage of an unattended session: the device falls silent,
// the port hangs up (adapter unplugged), a burst of noise, and a stop request (Stop, or SIGINT,
// SIGTERM and SIGHUP, which the front ends turn into Stop as soon as Stop is offered). Each run
// ends within a bounded time with the exit status of the stage it reached, and a second run
// against the same device, with the fault gone, succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/shell/command_state.h"
#include "session_world.h"

namespace isp::test {
namespace {

constexpr size_t kKind17Bytes = 50 * 128;

enum class Fault { Silent, HangUp, Noise, StopRequest };

const char* FaultName(Fault f) {
    switch (f) {
    case Fault::Silent: return "silent";
    case Fault::HangUp: return "hang-up";
    case Fault::Noise: return "noise";
    case Fault::StopRequest: return "stop request";
    }
    return "?";
}

// A stage, known by the first line of the device's log that belongs to it.
struct Stage {
    const char* name;
    const char* logPrefix;
    int nth;  // the nth line with that prefix (1 = the first)
};

const Stage kStages[] = {
    {"entry", "ENTRY", 1},        {"sync", "SYNC", 1},           {"identification", "IDENT", 1},
    {"compare", "CHECK", 1},      {"erase", "ERASE", 1},         {"blank check", "BLANK", 1},
    {"write", "WRITE block=", 20}, {"verify", "CHECK", 3 + 11},  {"restart", "RUN", 1},
};

struct Outcome {
    uint32_t exitCode;
    double limitS;  // virtual seconds from the fault to the end of the session
};

// Expected outcome of a fault at a stage. Silence and hang-ups end with the furthest state
// reached: 3 up to the compare, 4 from the erase on (also when only the restart's answer is
// missing). Noise is overcome by the retries. A stop request takes effect where Stop is offered.
// A hang-up ends the session at once; silence within the waits' limits.
struct Row {
    const char* stage;
    Fault fault;
    Outcome outcome;
};

class FaultRun {
public:
    FaultRun(const Stage& stage, Fault fault) : stage_(stage), fault_(fault) {
        dev_ = &w_.attach(Family1Device(w_.settings));
        dev_->model().setLogSink([this](const std::string& line) { onLog(line); });
    }

    // The first run with the fault planted; returns the exit code.
    uint32_t runWithFault() {
        w_.program();
        return w_.exitCode();
    }
    // The fault goes away, the operator switches the device off and on (it may have been left in
    // its programming mode) and programs it again.
    uint32_t rerun() {
        dev_->model().faults().silent = false;
        dev_->model().powerCycle();
        if (lostPort_) w_.ports.addPort("COM1", dev_);
        stopPending_ = false;
        armed_ = false;
        w_.program();
        return w_.exitCode();
    }
    bool faultHappened() const { return faultAtS_ >= 0; }
    bool deviceInIsp() const { return dev_->model().state() == devsim::DeviceState::Isp; }
    double secondsSinceFault() { return w_.seconds() - faultAtS_; }
    bool memoryHoldsImage() {
        const auto& mem = dev_->model().memory();
        return mem.size() >= kKind17Bytes && std::equal(w_.images[0].begin(), w_.images[0].begin() + kKind17Bytes, mem.begin());
    }
    std::string panel() const { return w_.panel() + "device log:\n" + log_; }
    int countLines(const std::string& fragment) const {
        int n = 0;
        for (const auto& l : w_.ui.lines()) n += l.find(fragment) != std::string::npos;
        return n;
    }

private:
    void onLog(const std::string& line) {
        log_ += line + "\n";
        if (!armed_ || line.rfind(stage_.logPrefix, 0) != 0 || ++seen_ != stage_.nth) return;
        faultAtS_ = w_.seconds();
        switch (fault_) {
        case Fault::Silent:
            dev_->model().faults().silent = true;
            break;
        case Fault::HangUp:
            lostPort_ = true;
            w_.loop.after(0, [this] { w_.ports.removePort("COM1"); });
            break;
        case Fault::Noise:
            dev_->line().deviceSend(Bytes(48, 0x13), dev_->line().hostBaud);
            dev_->line().deviceSend(Bytes(16, 0x00), dev_->line().hostBaud);
            break;
        case Fault::StopRequest:
            stopPending_ = true;
            applyStop();
            break;
        }
    }
    // As the console front end does with Stop and the signals: at once where Stop is offered,
    // else as soon as it is.
    void applyStop() {
        if (!stopPending_) return;
        if (!w_.ctx->session.sessionRunning || w_.ui.commands().allowed(Command::Stop)) {
            stopPending_ = false;
            w_.stop();
            return;
        }
        w_.loop.after(5'000, [this] { applyStop(); });
    }

    SessionWorld w_;
    devsim::SimDevice* dev_ = nullptr;
    Stage stage_;
    Fault fault_;
    bool armed_ = true;
    int seen_ = 0;
    double faultAtS_ = -1;
    bool lostPort_ = false;
    bool stopPending_ = false;
    std::string log_;
};

TEST(FaultSuite, EveryStageEndsWithItsStatusAndTheNextRunSucceeds) {
    const Row rows[] = {
        {"entry", Fault::Silent, {3, 200}},         {"entry", Fault::HangUp, {3, 0.1}},
        {"entry", Fault::Noise, {6, 0}},            {"entry", Fault::StopRequest, {3, 0.1}},
        {"sync", Fault::Silent, {3, 200}},          {"sync", Fault::HangUp, {3, 0.1}},
        // A stop once the device is in ISP mode sends it back to its program: the line drained
        // (0.8 s of quiet) and the run command's answer.
        {"sync", Fault::Noise, {6, 0}},             {"sync", Fault::StopRequest, {3, 1.5}},
        {"identification", Fault::Silent, {3, 200}}, {"identification", Fault::HangUp, {3, 0.1}},
        {"identification", Fault::Noise, {6, 0}},   {"identification", Fault::StopRequest, {3, 1.5}},
        {"compare", Fault::Silent, {3, 200}},       {"compare", Fault::HangUp, {3, 0.1}},
        {"compare", Fault::Noise, {6, 0}},          {"compare", Fault::StopRequest, {3, 1.5}},
        // From the erase on, Stop is locked until the device is written and verified: a stop
        // request then lets the pass finish rather than leave the device half-written.
        {"erase", Fault::Silent, {4, 200}},         {"erase", Fault::HangUp, {4, 0.1}},
        {"erase", Fault::Noise, {6, 0}},            {"erase", Fault::StopRequest, {6, 0}},
        {"blank check", Fault::Silent, {4, 200}},   {"blank check", Fault::HangUp, {4, 0.1}},
        {"blank check", Fault::Noise, {6, 0}},      {"blank check", Fault::StopRequest, {6, 0}},
        {"write", Fault::Silent, {4, 200}},         {"write", Fault::HangUp, {4, 0.1}},
        {"write", Fault::Noise, {6, 0}},            {"write", Fault::StopRequest, {6, 0}},
        {"verify", Fault::Silent, {4, 200}},        {"verify", Fault::HangUp, {4, 0.1}},
        {"verify", Fault::Noise, {6, 0}},           {"verify", Fault::StopRequest, {6, 0}},
        {"restart", Fault::Silent, {4, 200}},       {"restart", Fault::HangUp, {4, 0.1}},
        {"restart", Fault::Noise, {6, 0}},          {"restart", Fault::StopRequest, {6, 0}},
    };

    const bool show = std::getenv("ISP_SHOW_FAULTS") != nullptr;
    for (const Row& row : rows) {
        const Stage& stage = *std::find_if(std::begin(kStages), std::end(kStages),
                                           [&](const Stage& s) { return std::string(s.name) == row.stage; });
        SCOPED_TRACE(std::string(row.stage) + " / " + FaultName(row.fault));
        FaultRun run(stage, row.fault);
        const uint32_t code = run.runWithFault();
        if (show) std::printf("%s / %s: %u after %.1f s\n", row.stage, FaultName(row.fault), code, run.secondsSinceFault());
        ASSERT_TRUE(run.faultHappened()) << "the stage never came\n" << run.panel();
        EXPECT_EQ(code & 0xFFu, row.outcome.exitCode) << run.panel();
        if (row.outcome.limitS > 0) {
            EXPECT_LE(run.secondsSinceFault(), row.outcome.limitS) << run.panel();
        }
        if (row.fault == Fault::HangUp) {
            EXPECT_EQ(run.countLines("PORT LOST: COM1"), 1) << run.panel();
            EXPECT_EQ(run.countLines("WRITE ERROR"), 0) << run.panel();
        }
        // Before the device's ready the host cannot know that the entry took; from then on a stop
        // never leaves the device in ISP mode.
        if (row.fault == Fault::StopRequest && std::string(row.stage) != "entry") {
            EXPECT_FALSE(run.deviceInIsp()) << "a stop left the device in ISP mode\n" << run.panel();
        }
        const uint32_t again = run.rerun();
        EXPECT_TRUE((again & 0xFFu) == 5 || (again & 0xFFu) == 6) << again << "\n" << run.panel();
        EXPECT_TRUE(run.memoryHoldsImage());
    }
}

}  // namespace
}  // namespace isp::test
