#include "engine/session.h"

#include <algorithm>
#include <string>

#include "engine/port_list.h"
#include "components/status_panel.h"
#include "engine/compare/compare.h"
#include "engine/expanders/expanders.h"
#include "engine/options/option_registers.h"
#include "families/type_sets.h"
#include "engine/entry/entry.h"
#include "engine/hid/hid_session.h"
#include "engine/policy.h"
#include "engine/serial_number.h"
#include "engine/programming.h"
#include "engine/record.h"
#include "families/entry_rows.h"
#include "families/firmware_sets.h"
#include "families/hid_rows.h"
#include "families/session_traits.h"
#include "firmware/loader.h"
#include "link/effective_code.h"
#include "link/hid_link.h"
#include "link/link.h"

namespace isp {

namespace {

constexpr int kMaxPasses = 3;
constexpr int kMaxOptionRestarts = 3;

// Types this version carries: the USB types, the expander bus, and serial-link types with an
// entry procedure.
bool Carried(uint16_t type) {
    return kHidLinkTypes.has(type) || kExpanderTypes.has(type) || EntrySupported(type);
}

bool UsesUsb(uint16_t type) { return kHidLinkTypes.has(type); }

constexpr uint32_t kExpanderBusBaud = 38400;

// Whole session: how a step hands over to the next.
enum class Next {
    PassStart,     // restart at the pass start (keeps the full-restart flags)
    Entry,         // the ISP entry of the device's family, then the ready stage
    ReadyStage,    // the ready stage alone (second pass of devices that come back with "?")
    Finish,        // restart the device, then conclude
    Conclude,      // success line, restore, serial number, exit code
    Record,        // end of this device's run
    FullRestart,   // the session's start again (the flags of a full restart cleared), then the pass start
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

    const SessionTraits& Traits() const { return SessionTraitsOf(s_.deviceType); }

    Next PassStart();
    void ReloadProgramAfterModuleImage();
    bool LoadFirstProgram();
    bool PrepareSerialPort();
    bool PrepareUsbLink();
    bool ChooseProgram();
    void PrepareImage();
    bool OpenForEntry();
    bool ChooseCardAddress();
    Next NoProgram();
    Next AfterSecondPass();
    Next FromEntry();
    Next FromUsbEntry();
    Next FromReadyStage();
    Next AfterReady();
    Next Decide();
    Next Programming();
    Next Finish();
    Next Conclude();
    void Record();
    void LeaveIspAfterStop();
    bool ExpanderBus() const { return kExpanderTypes.has(Type()); }
    Next ExpanderEntry();
    bool ReopenForModuleType();
    bool OpenPairedProgram();
    Next AfterRecord();
    Next Unsupported();

    Context& ctx_;
    SessionRecord& s_;
    bool firstPass_ = true;
    uint16_t moduleImageCursor_ = 0;  // the module image replaced this package; 0 = it did not
    bool programmingStarted_ = false;
    bool written_ = false;
    // The device is in ISP mode and nothing has been erased or written yet: a stop sends it back
    // to its own program.
    bool readyUntouched_ = false;
    bool usbWaited_ = false;  // the last USB link preparation waited for the device
    ExpanderRun expanders_;
};

Next Session::Unsupported() {
    Line("Device type " + std::to_string(s_.deviceType));
    Result("not supported", kAttrError);
    SetExitCode(ctx_, kExitIspEntry);
    EndApplicationIfAuto();
    return Next::End;
}

// Pass start: link preparation, program choice and the checks before the entry.
// The first pass loads the program the Program command points at. False: nothing to load.
bool Session::LoadFirstProgram() {
    if (firstPass_ && ctx_.loader.chosenProgram == 0 && !FileHoldsFirmwareSet(ctx_.loader)) {
        OpenFile(ctx_, "", 0, 0);
        if (ctx_.loader.programCursor == 0) return false;
    }
    firstPass_ = false;
    s_.fileVersion = ctx_.loader.identText;
    return true;
}

// Link preparation: the serial port. False when the session ends.
bool Session::PrepareSerialPort() {
    if (!ChoosePort(ctx_)) {
        if (s_.unattended) {
            // An unattended run cannot choose another port: the port could not be opened.
            Line("Serial port");
            Result("not available", kAttrError);
            SetExitCode(ctx_, kExitPortNotOpened);
            EndApplicationIfAuto();
        }
        return false;
    }
    ctx_.ui().setStatusBar(1, " " + ctx_.rs.PortName);
    s_.powerCycleMode = ctx_.link.optRestart || s_.moduleUpdateRun;
    return true;
}

// Link preparation: the USB device list. False when the session ends; an unattended run whose
// wait reached its limit, or whose device cannot be opened, could not reach a device (exit code
// 2, as for a missing port).
bool Session::PrepareUsbLink() {
    if (!ctx_.p.hid.available()) {
        // This system offers no USB HID (no hidapi, no hid.dll): nothing to wait for.
        Line("USB devices");
        Result("not supported", kAttrError);
        SetExitCode(ctx_, kExitPortNotOpened);
        EndApplicationIfAuto();
        return false;
    }
    switch (PrepareHidLink(ctx_, &usbWaited_)) {
        case HidLinkResult::Ready: break;
        case HidLinkResult::LimitReached:
        case HidLinkResult::NotOpened:
            SetExitCode(ctx_, kExitPortNotOpened);
            EndApplicationIfAuto();
            return false;
        case HidLinkResult::Ended: return false;
    }
    s_.powerCycleMode = ctx_.link.optRestart || s_.moduleUpdateRun;
    return true;
}

// The program choice of a file with several programs (manual select or power-cycle mode).
// False when the session ends.
bool Session::ChooseProgram() {
    const bool manual = ctx_.window.manualSelect || s_.powerCycleMode;
    if (!ctx_.loader.severalPrograms || !manual || s_.moduleUpdateRun || ctx_.loader.chosenProgram != 0)
        return true;
    ListChoice choice;
    choice.caption = "Choose program";
    choice.text = "File contains several programs. Please choose program to use.";
    for (size_t i = 0; i < ctx_.loader.packageList.size(); ++i)
        choice.items.emplace_back(ctx_.loader.packageList[i], static_cast<uint16_t>(i + 1));
    std::optional<uint16_t> chosen;
    if (!s_.unattended) chosen = ctx_.ui().chooseFromList(choice);
    if (!chosen) return false;
    ctx_.loader.chosenProgram = *chosen;
    ctx_.loader.programCursor = *chosen;
    OpenFile(ctx_, "", 0, 0);
    if (ctx_.loader.programCursor == 0) return false;
    s_.fileVersion = ctx_.loader.identText;
    return true;
}

// The per-session value, the fresh identity word of the types that get one, power-cycle mode.
void Session::PrepareImage() {
    // Per-session value: the tick's low half above a random low half.
    ctx_.link.sessionValue = (ctx_.loop().nowMs() & 0xFFFFu) << 16 | (ctx_.p.random.next() & 0xFFFFu);
    const SessionTraits& traits = Traits();
    if (traits.identityPatch) {
        // These boards get a fresh identity word (the comparison skips its block).
        uint8_t* word = ctx_.loader.workImage.data() + kIdentityOffset;
        const auto v = static_cast<uint8_t>(ctx_.p.random.range(0, 255));
        const auto u = static_cast<uint8_t>(ctx_.p.random.range(28, 255));
        word[0] = v;
        word[1] = u;
        word[2] = static_cast<uint8_t>(~v);
        word[3] = static_cast<uint8_t>(~u);
    }
    if ((s_.autoExit && traits.autoPowerCycle) || kNoResetOptionTypes.has(Type()))
        s_.powerCycleMode = true;
}

// Receiver cards: the operator chooses the card address ("auto" searches 0..15); the stored
// address is preselected, and an unattended run takes it. False when cancelled.
bool Session::ChooseCardAddress() {
    if (!kCardAddressTypes.has(Type()) || s_.powerCycleMode) return true;
    ListChoice choice;
    choice.caption = "Choose card address";
    choice.cardAddress = true;
    choice.sorted = false;
    choice.items.emplace_back("auto", 255);
    for (uint16_t a = 0; a <= 15; ++a) choice.items.emplace_back(std::to_string(a), a);
    const uint16_t stored = s_.cardAddress > 15 ? 255 : s_.cardAddress;
    choice.preselect = stored == 255 ? 0 : stored + 1;
    std::optional<uint16_t> chosen = stored;
    if (!s_.unattended) chosen = ctx_.ui().chooseFromList(choice);
    if (!chosen || (*chosen > 15 && *chosen != 255)) return false;
    s_.cardAddress = *chosen;
    ctx_.link.targetAddress = *chosen;
    return true;
}

// Opens the port for the entry and shows the entry prompt. False when it cannot be opened.
bool Session::OpenForEntry() {
    if (!ctx_.rs.RSinit(1, 'N')) {
        Line("Opening " + ctx_.rs.PortName);
        Result("ERROR", kAttrError);
        if (!ctx_.rs.RSopenError().empty()) Line(ctx_.rs.RSopenError());
        SetExitCode(ctx_, kExitPortNotOpened);
        EndApplicationIfAuto();
        return false;
    }
    ShowEntryPrompt(ctx_);
    return true;
}

Next Session::NoProgram() {
    SetExitCode(ctx_, kExitNoProgram);
    EndApplicationIfAuto();
    return Next::End;
}

Next Session::PassStart() {
    ResetAtPassStart(ctx_);
    if (!LoadFirstProgram()) return Next::End;
    if (!Carried(Type())) return s_.deviceType == 0 ? NoProgram() : Unsupported();
    const bool usb = UsesUsb(Type());
    if (!(usb ? PrepareUsbLink() : PrepareSerialPort()) || !ChooseProgram()) return Next::End;
    if (ctx_.loader.loadedFileName.empty() || s_.deviceType == 0) return NoProgram();
    if (!Carried(Type())) return Unsupported();  // the chosen program's type
    PrepareImage();
    if (!ChooseCardAddress()) return Next::End;

    if (s_.secondPass && Traits().doneSign != DoneSign::UsbPlug) {
        if (!(usb ? HidSecondPassWait(ctx_, usbWaited_) : SecondPassWait(ctx_))) return Next::End;
        const Next next = AfterSecondPass();
        if (next != Next::Entry) return next;
    }
    if (usb) {
        ShowEntryPrompt(ctx_);
        return Next::Entry;
    }
    return OpenForEntry() ? Next::Entry : Next::End;
}

Next Session::AfterSecondPass() {
    if (Traits().doneSign == DoneSign::Prompt) return Next::ReadyStage;
    // A device without a reset option is not asked into ISP mode again: its run is complete.
    if (kNoResetOptionTypes.has(Type()) && !Traits().reentersAfterSecondPass)
        return Next::Conclude;
    return Next::Entry;
}

// Steps 14 and 15: entry, sync, identification of the module.
Next Session::FromEntry() {
    SetExitCode(ctx_, kExitIspEntry);
    if (UsesUsb(Type())) return FromUsbEntry();
    if (ExpanderBus()) return ExpanderEntry();
    switch (EnterIspMode(ctx_)) {
        case EntryResult::Unsupported: return Unsupported();
        case EntryResult::NotReady: EndApplicationIfAuto(); return Next::End;
        case EntryResult::Ready: break;
    }
    return AfterReady();
}

// The USB modules' entry. A probe that finds no module still restarts the device.
Next Session::FromUsbEntry() {
    const auto identify = [this](int tries, int needed) {
        ModuleIdentity id;
        return IdentifyModule(ctx_, id, tries, needed);
    };
    switch (EnterHidModule(ctx_, identify)) {
        case HidEntryResult::Ready: return AfterReady();
        case HidEntryResult::NotFound: return Next::Finish;
        case HidEntryResult::NotReady: break;
    }
    EndApplicationIfAuto();
    return Next::End;
}

Next Session::FromReadyStage() {
    if (!ReadyStage(ctx_)) {
        EndApplicationIfAuto();
        return Next::End;
    }
    return AfterReady();
}

Next Session::AfterReady() {
    readyUntouched_ = true;
    if (SyncSession(ctx_)) {
        s_.reachedIsp = true;
        ctx_.link.idleTicks = 8;
    }
    if (Stopped()) return Next::End;
    if (!SpeedChange(ctx_)) return Next::End;
    if (ExpanderBus()) {
        std::string banner = ExpanderBanner(expanders_, ctx_.link.targetAddress);
        banner.resize(static_cast<size_t>(std::max(ctx_.ui().status().columns(), 1)), ' ');
        Line("");
        Result(banner, kAttrBanner);
    }

    Line("ISP module version");
    ModuleIdentity id;
    if (!IdentifyModule(ctx_, id)) {
        Result("ERROR", kAttrError);
        if (Stopped()) EndApplicationIfAuto();
        return Next::Record;
    }
    if (ExpanderBus() && !ReopenForModuleType()) return Next::End;
    if (!ShowModuleVersion(ctx_, id)) {
        // A module version "incorrect" ends the session after identification, as the other
        // refusals there do; a stop keeps the result it has.
        if (!Stopped()) SetExitCode(ctx_, kExitAfterIdent);
        return Next::End;
    }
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
    // On the bus, an expander that cannot be identified ends only its own run.
    if (!ReadDeviceIdentity(ctx_)) return ExpanderBus() ? Next::Record : Next::End;
    ShowVersions(ctx_, true);
    if (!TypeCheckPasses(ctx_)) {
        SetExitCode(ctx_, kExitAfterIdent);
        return Next::Finish;
    }
    const uint16_t programCursor = ctx_.loader.programCursor;
    const ModuleUpdate update = PrepareModuleUpdate(ctx_);
    if (update != ModuleUpdate::NotNeeded) moduleImageCursor_ = programCursor;
    switch (update) {
        case ModuleUpdate::Failed: SetExitCode(ctx_, kExitAfterIdent); return Next::Finish;
        case ModuleUpdate::Prepared:
        case ModuleUpdate::NotNeeded: break;
    }
    bool older = false;
    const bool several = ExpanderBus() && expanders_.TickedCount() > 1;
    if (!OlderVersionStep(ctx_, several, older)) {
        SetExitCode(ctx_, kExitAfterIdent);
        return Next::Finish;
    }
    if (Stopped()) return Next::End;
    if (!CheckGroupAOptions(ctx_)) return Stopped() ? Next::End : Next::Record;

    const bool same = Compare_uP(ctx_, "Comparing", false);
    if (Stopped()) return Next::End;
    if (same) {
        Result("the same");
        // The check writes its own "Option registers" line; its result goes there.
        if (CheckOptionRegisters(ctx_, false) == 2) {
            Result("need update");
        } else {
            SetExitCode(ctx_, kExitSame);
            return OpenPairedProgram() ? Next::FullRestart : Next::Finish;
        }
    } else {
        Result("new");
    }

    SetExitCode(ctx_, kExitAfterIdent);
    if (!DecisionQuestions(ctx_, several, older)) return Next::Finish;
    return Programming();
}

// Step 19: at most three programming passes.
Next Session::Programming() {
    readyUntouched_ = false;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
        programmingStarted_ = true;
        const bool lockStop = s_.unattended || !kComputeVerifyTypes.has(s_.deviceType);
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
                if (kAfterVerifyTypes.has(s_.deviceType)) s_.needSecondPass = true;
                return Next::Finish;
            case PassResult::Failed: break;
            case PassResult::Aborted: return Next::End;
        }
    }
    // Three failed passes end this device's run.
    return Next::Record;
}

// Finish device: restart the device, then the second pass or the conclusion.
Next Session::Finish() {
    readyUntouched_ = false;
    const SessionTraits& traits = Traits();
    const HidRow& usbRow = HidRowOf(s_.deviceType);
    if (!(s_.secondPass && traits.noRunInSecondPass)) {
        Line("Restarting");
        RunCommand(ctx_);
        if (UsesUsb(s_.deviceType) && !usbRow.keepsDevice) {
            HidReleaseCurrent(ctx_);
            ctx_.ui().setStatusBar(1, " ");
        }
        if (Stopped()) return Next::End;
        Result("ok");
    }
    if (s_.needSecondPass) {
        // A USB module that keeps its link is watched over USB while it finishes.
        if (!usbRow.keepsDevice) {
            ctx_.rs.RSdone();
            ctx_.link.countdown = 0;
            ctx_.rs.RSclear(2700);
            if (Stopped()) return Next::End;
        }
        s_.secondPass = true;
        return Next::PassStart;
    }
    if (usbRow.resetMarker) SendResetMarker(ctx_);
    if (traits.drainAfterRestartMs != 0) ctx_.rs.RSclear(traits.drainAfterRestartMs);
    return Conclude();
}

// The end of a device's run: success line, default-settings restore, serial number, exit code.
Next Session::Conclude() {
    if (programmingStarted_) {
        if (s_.moduleUpdatePending) {
            // The module is updated; the device's own program follows.
            s_.moduleUpdateRun = true;
            ReloadProgramAfterModuleImage();
            if (ctx_.loader.programCursor == 0 || s_.deviceType == 0) return Next::End;
            return Next::PassStart;
        }
        if (!kExpanderTypes.has(Type())) {
            // With a serial number the success line follows it.
            const bool serialNumber = Traits().serialNumber;
            if (!serialNumber) {
                Line("");
                ColouredLine("program successfully updated", kAttrSuccess);
            }
            RestoreDefaultsStep(ctx_);
            if (serialNumber && !SerialNumberStep(ctx_)) return Next::End;
        }
    }
    // A written device counts as updated. When a later pass found its program "the same", only
    // the types that follow their verify with a second pass do (a module-update run keeps 5).
    const bool same = ExitResultOf(s_.exitCode) == kExitSame;
    if (written_ && (!same || kAfterVerifyTypes.has(s_.deviceType)))
        SetExitCode(ctx_, kExitUpdated);
    ctx_.link.countdown = 0;
    if (s_.unattended) s_.autoFinished = true;
    return Next::Record;
}

// The expander "entry": the bus procedure once per run, then the next ticked address at or after
// the cursor. The expanders are already in ISP mode and need no ready stage.
Next Session::ExpanderEntry() {
    if (!ctx_.rs.RSinit(DivisorOf(kExpanderBusBaud), 'N')) {
        Line("Opening " + ctx_.rs.PortName);
        Result("ERROR", kAttrError);
        SetExitCode(ctx_, kExitPortNotOpened);
        EndApplicationIfAuto();
        return Next::End;
    }
    if (s_.expanderCursor < 0 || s_.expanderCursor > 1023) {
        if (!IdentifyExpanders(ctx_, expanders_)) return Next::End;
        s_.expanderCursor = 0;
    }
    const int address = NextExpanderAddress(expanders_, s_.expanderCursor);
    if (address < 0) {
        s_.expanderCursor = 1024;
        return AfterRecord();
    }
    s_.expanderCursor = static_cast<int16_t>(address);
    ctx_.link.targetAddress = static_cast<uint16_t>(address);
    programmingStarted_ = false;
    written_ = false;
    s_.needSecondPass = false;
    return AfterReady();
}

// The file's program for the type the expander reported; false (and a status line) when the
// file has none.
bool Session::ReopenForModuleType() {
    if (s_.deviceType == s_.moduleType) return true;
    const uint16_t wanted = s_.moduleType;
    for (size_t p = 1; p <= ctx_.loader.packageList.size(); ++p) {
        ctx_.loader.programCursor = static_cast<uint16_t>(p);
        OpenFile(ctx_, "", 0, 0);
        if (ctx_.loader.programCursor != 0 && s_.deviceType == wanted) {
            s_.fileVersion = ctx_.loader.identText;
            return true;
        }
    }
    Line("No program for device type " + std::to_string(wanted));
    Result("ERROR", kAttrError);
    SetExitCode(ctx_, kExitAfterIdent);
    return false;
}

// A unit of two parts whose first part holds the file's program: the file's program for the other
// part is loaded, and the session starts over for it. False when the file has none.
bool Session::OpenPairedProgram() {
    if (s_.deviceType != kSameGoesOnToPair.a || !ctx_.loader.setMember.test(kSameGoesOnToPair.b)) return false;
    OpenFile(ctx_, "", 0, kSameGoesOnToPair.b);
    if (ctx_.loader.programCursor == 0 || s_.deviceType != kSameGoesOnToPair.b) return false;
    s_.fileVersion = ctx_.loader.identText;
    return true;
}

// After a device's run: the next expander of the run, or the run's summaries once the cursor
// passed the last address. Other runs end here.
Next Session::AfterRecord() {
    if (!ExpanderBus() || ctx_.link.stoppedByOperator || s_.endApplication) return Next::End;
    if (s_.expanderCursor >= 0 && s_.expanderCursor <= 1023) {
        // A time-out on one expander does not keep the others from their update.
        ctx_.link.aborted = false;
        return Next::Entry;
    }
    SetExitCode(ctx_, ConcludeExpanderRun(ctx_, expanders_));
    return Next::End;
}

// A stop between the device's ISP entry and the first erase: the device gets the run command it
// would have had at the end, so that it is not left waiting in ISP mode. The line is drained first
// (the answer to the command the stop cut short may still come), then one attempt: a device that
// does not answer delays the end by the drain and the command's own wait, no more.
void Session::LeaveIspAfterStop() {
    if (!readyUntouched_ || !ctx_.link.stoppedByOperator) return;
    readyUntouched_ = false;
    if (s_.secondPass && Traits().noRunInSecondPass) return;
    // A lost port or a module that left the bus has nobody to tell.
    if (UsesUsb(Type()) ? ctx_.link.currentHid == 0 : !ctx_.rs.isOpen()) return;
    ctx_.link.aborted = false;
    RunCommandOnce(ctx_);
    ctx_.link.aborted = true;
}

void Session::Record() {
    // Results are stored per expander address only; any other run just ends here.
    if (s_.expanderCursor >= 0 && s_.expanderCursor <= 1023) {
        s_.expanderResults[static_cast<size_t>(s_.expanderCursor)] = s_.exitCode;
        ++s_.expanderCursor;
    }
}

// The built-in ISP-module image took the program's place: the program the session was started
// with is loaded again (after the module's update, and when the update was declined or failed, so
// that the next Program command finds it).
void Session::ReloadProgramAfterModuleImage() {
    if (moduleImageCursor_ == 0) return;
    ctx_.loader.programCursor = moduleImageCursor_;
    moduleImageCursor_ = 0;
    OpenFile(ctx_, "", 0, 0);
}

void Session::Run() {
    ResetAtSessionStart(ctx_);
    ResetAtFullRestart(ctx_);
    Next next = Next::PassStart;
    for (;;) {
        switch (next) {
            case Next::PassStart: next = PassStart(); break;
            case Next::Entry: next = FromEntry(); break;
            case Next::ReadyStage: next = FromReadyStage(); break;
            case Next::Finish: next = Finish(); break;
            case Next::Conclude: next = Conclude(); break;
            case Next::FullRestart:
                ResetAtFullRestart(ctx_);
                next = PassStart();
                break;
            case Next::Record:
                Record();
                next = AfterRecord();
                break;
            case Next::End:
                LeaveIspAfterStop();
                ReloadProgramAfterModuleImage();
                return;
        }
        if (next == Next::Entry && Stopped()) next = Next::End;
        if (next == Next::PassStart && s_.endApplication) next = Next::End;
    }
}

}  // namespace

void Programowanie(Context& ctx) {
    ctx.session.sessionRunning = true;
    // Stop stays usable until the programming passes, also in unattended runs (where the window
    // itself is locked): every wait for the device before them can be ended.
    ctx.ui().allDisable(false);
    Session session(ctx);
    session.Run();
    ctx.session.sessionRunning = false;
}

}  // namespace isp
