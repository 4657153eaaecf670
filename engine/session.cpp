#include "engine/session.h"

#include <algorithm>
#include <array>
#include <string>

#include "components/port_list.h"
#include "components/status_panel.h"
#include "devices/compare.h"
#include "devices/option_registers.h"
#include "devices/type_sets.h"
#include "engine/entry.h"
#include "engine/policy.h"
#include "engine/programming.h"
#include "engine/record.h"
#include "firmware/loader.h"
#include "link/link.h"

namespace isp {

namespace {

constexpr int kMaxPasses = 3;
constexpr int kMaxOptionRestarts = 3;

template <size_t N>
bool OneOf(uint16_t t, const std::array<uint16_t, N>& set) {
    return std::find(set.begin(), set.end(), t) != set.end();
}

// Types whose power-cycle mode is forced in fully automatic runs.
constexpr std::array<uint16_t, 11> kAutoPowerCycleTypes = {53, 54, 55, 79, 95, 99, 103, 129,
                                                           135, 137, 140};
// Types that skip the run command in their second pass.
constexpr std::array<uint16_t, 12> kNoRunInSecondPass = {102, 116, 119, 120, 121, 122, 123,
                                                         124, 125, 136, 150, 0};
// Second pass: devices that announce the end of their programming with "?".
constexpr std::array<uint16_t, 6> kSecondPassPrompt = {29, 30, 37, 42, 135, 140};
// Second pass: devices that send "run" or "rdy".
constexpr std::array<uint16_t, 10> kSecondPassRun = {102, 119, 120, 121, 122, 123, 124, 125, 136, 150};
constexpr std::array<uint16_t, 9> kSecondPassRdy = {26, 99, 146, 147, 148, 152, 153, 157, 158};

// Whole session: how a step hands over to the next.
enum class Next {
    PassStart,     // restart at the pass start (keeps the full-restart flags)
    Entry,         // restart at the ISP entry (step 14)
    ReadyStage,    // second pass of devices that come back with "?"
    Finish,        // Finish device
    Record,        // end of this device's run
    End,           // the session ends now
};

class Session {
public:
    explicit Session(Context& ctx) : ctx_(ctx), s_(ctx.session) {}
    void Run();

private:
    void Line(const std::string& text) { ctx_.ui().status().add(text); }
    void Result(const std::string& text, uint8_t attr = kAttrResult) {
        ctx_.ui().status().status(text, 0, attr);
    }
    void ColouredLine(const std::string& text, uint8_t attr) {
        Line("");
        Result(text, attr);
    }
    uint16_t Type() const { return EffectiveCode(ctx_, s_.deviceType); }
    bool Stopped() const { return ctx_.link.aborted; }
    void EndApplicationIfAuto() {
        if (s_.autoExit) s_.endApplication = true;
    }

    Next PassStart();
    Next LinkAndProgram();
    Next FromEntry();
    Next FromReady();
    Next Decide();
    Next Programming();
    Next Finish();
    void Record();
    bool SecondPassWait();
    Next Unsupported();

    Context& ctx_;
    SessionRecord& s_;
    bool firstPass_ = true;
    bool programmingStarted_ = false;
    bool written_ = false;
    bool secondPassReady_ = false;
};

Next Session::Unsupported() {
    Line("Device type " + std::to_string(s_.deviceType));
    Result("not supported in this version", kAttrError);
    SetExitCode(ctx_, kExitIspEntry);
    EndApplicationIfAuto();
    return Next::End;
}

// Pass start: link preparation, program choice and the checks before the entry.
Next Session::PassStart() {
    ResetAtPassStart(ctx_);
    secondPassReady_ = false;

    // The first pass loads the program the Program command points at.
    if (firstPass_ && ctx_.loader.chosenProgram == 0 && !ctx_.loader.setMember.any()) {
        OpenFile(ctx_, "", 0, 0);
        if (ctx_.loader.programCursor == 0) return Next::End;
    }
    firstPass_ = false;
    s_.fileVersion = ctx_.loader.identText;

    const uint16_t type = Type();
    if (InSet(TypeSet::HidLink, type) || IsExpanderType(type) || !EntrySupported(type)) {
        if (s_.deviceType == 0) {
            SetExitCode(ctx_, kExitNoProgram);
            EndApplicationIfAuto();
            return Next::End;
        }
        return Unsupported();
    }

    // Link preparation: the serial port.
    if (!ChoosePort(ctx_)) {
        if (s_.unattended) {
            // An unattended run cannot choose another port: the port could not be opened.
            Line("Serial port");
            Result("not available", kAttrError);
            SetExitCode(ctx_, kExitPortNotOpened);
            EndApplicationIfAuto();
        }
        return Next::End;
    }
    ctx_.ui().setStatusBar(1, " " + ctx_.rs.PortName);

    s_.powerCycleMode = ctx_.link.optRestart || s_.moduleUpdateRun;

    // Program choice.
    const bool manual = ctx_.window.manualSelect || s_.powerCycleMode;
    if (ctx_.loader.severalPrograms && manual && !s_.moduleUpdateRun && ctx_.loader.chosenProgram == 0) {
        ListChoice choice;
        choice.caption = "Choose program";
        choice.text = "File contains several programs. Please choose program to use.";
        for (size_t i = 0; i < ctx_.loader.packageList.size(); ++i)
            choice.items.emplace_back(ctx_.loader.packageList[i], static_cast<uint16_t>(i + 1));
        std::optional<uint16_t> chosen;
        if (!s_.unattended) chosen = ctx_.ui().chooseFromList(choice);
        if (!chosen) return Next::End;
        ctx_.loader.chosenProgram = *chosen;
        ctx_.loader.programCursor = *chosen;
        OpenFile(ctx_, "", 0, 0);
        if (ctx_.loader.programCursor == 0) return Next::End;
        s_.fileVersion = ctx_.loader.identText;
    }

    if (ctx_.loader.loadedFileName.empty() || s_.deviceType == 0) {
        SetExitCode(ctx_, kExitNoProgram);
        EndApplicationIfAuto();
        return Next::End;
    }
    if (Type() != type && !EntrySupported(Type())) return Unsupported();

    // Per-session value: the tick's low half above a random low half.
    ctx_.link.sessionValue = (ctx_.loop().nowMs() & 0xFFFFu) << 16 | (ctx_.p.random.next() & 0xFFFFu);
    if (s_.deviceType == 6 || s_.deviceType == 57) {
        // Mimic boards get a fresh identity word (the comparison skips its block).
        auto& image = ctx_.loader.workImage;
        const auto v = static_cast<uint8_t>(ctx_.p.random.range(0, 255));
        const auto u = static_cast<uint8_t>(ctx_.p.random.range(28, 255));
        image[0x3FFC] = v;
        image[0x3FFD] = u;
        image[0x3FFE] = static_cast<uint8_t>(~v);
        image[0x3FFF] = static_cast<uint8_t>(~u);
    }
    if ((s_.autoExit && OneOf(s_.deviceType, kAutoPowerCycleTypes)) ||
        InSet(TypeSet::NoResetOption, Type()))
        s_.powerCycleMode = true;

    if (s_.secondPass && s_.deviceType != 138 && s_.deviceType != 159) {
        if (!SecondPassWait()) return Next::End;
        if (OneOf(s_.deviceType, kSecondPassPrompt)) return Next::ReadyStage;
        if (InSet(TypeSet::NoResetOption, Type()) && s_.deviceType != 116) return Next::Record;
    }

    if (!ctx_.rs.RSinit(1, 'N')) {
        Line("Opening " + ctx_.rs.PortName);
        Result("ERROR", kAttrError);
        SetExitCode(ctx_, kExitPortNotOpened);
        EndApplicationIfAuto();
        return Next::End;
    }
    ShowEntryPrompt(ctx_);
    return Next::Entry;
}

// Steps 14 and 15: entry, sync, identification of the module.
Next Session::FromEntry() {
    SetExitCode(ctx_, kExitIspEntry);
    switch (EnterIspMode(ctx_)) {
        case EntryResult::Unsupported: return Unsupported();
        case EntryResult::NotReady: EndApplicationIfAuto(); return Next::End;
        case EntryResult::Ready: break;
    }
    return FromReady();
}

Next Session::FromReady() {
    if (secondPassReady_) {
        if (!ReadyStage(ctx_)) {
            EndApplicationIfAuto();
            return Next::End;
        }
    }
    if (SyncSession(ctx_)) {
        s_.reachedIsp = true;
        ctx_.link.idleTicks = 8;
    }
    if (Stopped()) return Next::End;
    if (!SpeedChange(ctx_)) return Next::End;

    Line("ISP module version");
    ModuleIdentity id;
    if (!IdentifyModule(ctx_, id)) {
        Result("ERROR", kAttrError);
        if (Stopped()) EndApplicationIfAuto();
        return Next::Record;
    }
    if (!ShowModuleVersion(ctx_, id)) return Next::End;
    if (!s_.moduleVersionUnknown && !CheckDowngradeFloor(ctx_)) {
        SetExitCode(ctx_, kExitAfterIdent);
        RunCommand(ctx_);
        ctx_.link.countdown = 0;
        return Next::End;
    }
    if (!SecondSpeedChange(ctx_)) return Stopped() ? Next::End : Next::Record;
    return Decide();
}

// Steps 16 to 18: identification, policy, comparison, questions.
Next Session::Decide() {
    if (!ReadDeviceIdentity(ctx_)) return Next::End;
    ShowVersions(ctx_, true);
    if (!TypeCheckPasses(ctx_)) {
        SetExitCode(ctx_, kExitAfterIdent);
        return Next::Finish;
    }
    switch (PrepareModuleUpdate(ctx_)) {
        case ModuleUpdate::Failed: SetExitCode(ctx_, kExitAfterIdent); return Next::Finish;
        case ModuleUpdate::Prepared:
        case ModuleUpdate::NotNeeded: break;
    }
    bool older = false;
    if (!OlderVersionStep(ctx_, false, older)) {
        SetExitCode(ctx_, kExitAfterIdent);
        return Next::Finish;
    }
    if (Stopped()) return Next::End;
    if (!CheckGroupAOptions(ctx_)) return Stopped() ? Next::End : Next::Record;

    const bool same = Compare_uP(ctx_, "Comparing", false);
    if (Stopped()) return Next::End;
    if (same) {
        Result("the same");
        if (CheckOptionRegisters(ctx_, false) == 2) {
            Line("Option registers");
            Result("need update");
        } else {
            SetExitCode(ctx_, kExitSame);
            return Next::Finish;
        }
    } else {
        Result("new");
    }

    SetExitCode(ctx_, kExitAfterIdent);
    if (!DecisionQuestions(ctx_, false, older)) return Next::Finish;
    return Programming();
}

// Step 19: at most three programming passes.
Next Session::Programming() {
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        programmingStarted_ = true;
        const bool lockStop = s_.unattended || !InSet(TypeSet::ComputeVerify, s_.deviceType);
        ctx_.ui().allDisable(lockStop);
        ctx_.link.aborted = false;
        ctx_.link.stoppedByOperator = false;
        uint8_t option = CheckOptionRegisters(ctx_, true);
        if ((option == 3 || option == 4) && s_.optionRestarts >= kMaxOptionRestarts) option = 2;
        if (option == 2) return Next::Record;
        if (option == 3 || option == 4) {
            ++s_.optionRestarts;
            return option == 3 ? Next::PassStart : Next::Entry;
        }
        SyncSession(ctx_);
        if (Stopped()) return Next::End;
        switch (ProgramPass(ctx_)) {
            case PassResult::Programmed:
                written_ = true;
                // A skipped verify counts as a successful one.
                if (InSet(TypeSet::AfterVerify, s_.deviceType)) s_.needSecondPass = true;
                return Next::Finish;
            case PassResult::Failed: break;
            case PassResult::Aborted: return Next::End;
        }
    }
    return Next::End;
}

// Finish device: restart the device, second pass, success line, restore, serial number.
Next Session::Finish() {
    const uint16_t type = s_.deviceType;
    if (!(s_.secondPass && OneOf(type, kNoRunInSecondPass))) {
        Line("Restarting");
        RunCommand(ctx_);
        if (Stopped()) return Next::End;
        Result("ok");
    }
    if (s_.needSecondPass) {
        ctx_.rs.RSdone();
        ctx_.link.countdown = 0;
        ctx_.rs.RSclear(2700);
        if (Stopped()) return Next::End;
        s_.secondPass = true;
        return Next::PassStart;
    }
    if (type == 21 || type == 22 || type == 23 || type == 52) ctx_.rs.RSclear(400);

    bool deferredSuccess = false;
    if (programmingStarted_) {
        if (s_.moduleUpdatePending) {
            // The module is updated; the device's own program follows.
            s_.moduleUpdateRun = true;
            OpenFile(ctx_, "", 0, 0);
            if (ctx_.loader.programCursor == 0 || s_.deviceType == 0) return Next::End;
            return Next::PassStart;
        }
        if (!IsExpanderType(Type())) {
            if (HasSerialNumber(type)) {
                deferredSuccess = true;
            } else {
                Line("");
                ColouredLine("program successfully updated", kAttrSuccess);
            }
            RestoreDefaultsStep(ctx_);
            if (deferredSuccess && !SerialNumberStep(ctx_)) return Next::End;
        }
    }
    const uint8_t result = ExitResultOf(s_.exitCode);
    if (written_ && result != kExitSame) SetExitCode(ctx_, kExitUpdated);
    if (written_ && result == kExitSame && InSet(TypeSet::AfterVerify, type)) {
        SetExitCode(ctx_, kExitUpdated);
    }
    ctx_.link.countdown = 0;
    if (s_.unattended) s_.autoFinished = true;
    return Next::Record;
}

void Session::Record() {
    // Results are stored per expander address only; any other run just ends here.
    if (s_.expanderCursor >= 0 && s_.expanderCursor <= 1023) {
        s_.expanderResults[static_cast<size_t>(s_.expanderCursor)] = s_.exitCode;
        ++s_.expanderCursor;
    }
}

// Second pass: the device finishes its programming by itself; wait for its sign.
bool Session::SecondPassWait() {
    const uint16_t type = s_.deviceType;
    Line("Waiting for end of programming");
    const bool prompt = OneOf(type, kSecondPassPrompt);
    const bool runText = OneOf(type, kSecondPassRun);
    const bool rdyText = OneOf(type, kSecondPassRdy);
    if (prompt || runText || rdyText) {
        const uint32_t baud = (prompt || type == 99) ? 19200 : 115200;
        if (!ctx_.rs.RSinit(DivisorOf(baud), 'N')) return false;
    }
    uint32_t limit = 75000;
    if (type == 29 || type == 30 || type == 37 || type == 42) limit = 45000;
    if (OneOf(type, std::array<uint16_t, 11>{26, 99, 100, 105, 146, 147, 148, 152, 153, 157, 158}))
        limit = 32000;
    s_.waitLimit = limit;
    if (rdyText) s_.powerCycleMode = true;

    ctx_.link.countdown = limit;
    std::string last;
    int signs = 0, polls = 0;
    while (signs < 6 && !Stopped()) {
        ctx_.ui().status().progress(static_cast<int>(limit - std::min(limit, ctx_.link.countdown)),
                                    static_cast<int>(limit), 1);
        if (prompt || runText || rdyText) {
            uint8_t b = 0;
            if (!WaitByte(ctx_, b)) {
                ctx_.link.aborted = true;  // the limit passed
                break;
            }
            last.push_back(static_cast<char>(b));
            if (last.size() > 3) last.erase(last.begin());
            if (prompt && b == '?') signs = 6;
            if (runText && last == "run") signs = 6;
            if (rdyText && last == "rdy") {
                signs = 6;
                s_.coldStart = false;
            }
            continue;
        }
        // Any other device: its port must be there, and open, for several polls in a row.
        WaitMs(ctx_, 250);
        if (Stopped()) break;
        if (!ctx_.rs.PortExists(ctx_.rs.PortName)) {
            polls = 0;
            signs = 0;
            continue;
        }
        if (++polls >= 4) signs = ctx_.rs.RSinit(1, 'N') ? signs + 1 : 0;
    }
    if (Stopped()) return false;
    Result("ok");
    secondPassReady_ = prompt;
    return true;
}

void Session::Run() {
    ResetAtSessionStart(ctx_);
    ResetAtFullRestart(ctx_);
    Next next = Next::PassStart;
    for (;;) {
        switch (next) {
            case Next::PassStart: next = PassStart(); break;
            case Next::Entry: next = FromEntry(); break;
            case Next::ReadyStage: next = FromReady(); break;
            case Next::Finish: next = Finish(); break;
            case Next::Record: Record(); return;
            case Next::End: return;
        }
        if (next == Next::Entry && Stopped()) next = Next::End;
        if (next == Next::PassStart && s_.endApplication) next = Next::End;
    }
}

}  // namespace

void Programowanie(Context& ctx) {
    ctx.session.sessionRunning = true;
    ctx.ui().allDisable(ctx.session.unattended);
    Session session(ctx);
    session.Run();
    ctx.session.sessionRunning = false;
}

}  // namespace isp
