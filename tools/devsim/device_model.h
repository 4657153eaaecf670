#pragma once
// A device with its ISP module, seen from the device: it watches the line for its entry string,
// answers "?" and the ready stage, parses checked command frames (unstuffing, deciphering and
// checking them itself), keeps a program memory and answers every ISP-module command.
//
// The model knows no transport. A DeviceTransport gives it a clock, delayed calls and a way to
// put bytes on the line; SimDevice (virtual loop) and isp-devsim (pseudo-terminal) provide one.
//
// The member functions live with their group: model/ (line events, command frames, replies),
// entry/ (entry string, service lines, prompt and ready text), isp_module/ (the command table and
// its handlers), modules/ (receiver cards, start texts, module strings, the handshake, the panel's
// secure exchange, finishing by itself). The private section below names the file of each.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/devsim/checks.h"
#include "tools/devsim/expanders/addressed_frames.h"
#include "tools/devsim/model/frame_parser.h"
#include "tools/devsim/modules/secure_frames.h"
#include "tools/devsim/profile.h"

namespace isp::devsim {

class DeviceTransport {
public:
    virtual ~DeviceTransport() = default;
    virtual uint64_t nowUs() = 0;
    virtual void schedule(uint64_t delayUs, std::function<void()> fn) = 0;
    // Put bytes on the line at the device's rate and parity (the transport paces them).
    virtual void send(const uint8_t* data, size_t n, uint32_t baud, char parity) = 0;
    // The device disappears from the host's view (port removed, pty closed).
    virtual void vanish() = 0;
    // The device's USB adapter goes away (its port name disappears) and comes back under the same
    // name; the line stays the device's.
    virtual void unplug() {}
    virtual void plug() {}
    // False where the line carries no parity (a pseudo-terminal): the device then takes any parity
    // for the one it wants.
    virtual bool carriesParity() const { return true; }
};

// What a line carries host events to: one device, or a bus of them.
class LineDevice {
public:
    virtual ~LineDevice() = default;
    virtual void hostOpened(uint32_t baud, char parity) = 0;
    virtual void hostClosed() = 0;
    virtual void hostBytes(const uint8_t* data, size_t n, uint32_t baud, char parity) = 0;
};

struct Counters {
    uint64_t erases = 0, blockWrites = 0, blankChecks = 0, blockChecks = 0;
    uint64_t syncs = 0, syncRequests = 0, badFrames = 0, lineErrors = 0;
    uint64_t entries = 0, runs = 0, restores = 0, serialWrites = 0, speedChanges = 0, refused = 0;
    uint64_t replies = 0, repliesDropped = 0, corruptedWrites = 0;
    uint64_t cardAnswers = 0, handshakes = 0, secureMessages = 0, finishSigns = 0;
    uint64_t challenges = 0, reenumerations = 0;
    // Bytes that came while the device was still switching its rate after a speed change.
    uint64_t rateSwitchDrops = 0;
    uint64_t scanAnswers = 0, optionWrites = 0, protectionLifts = 0;
    // The device's own modelled delays (turnarounds, erase/write/check times, reply delays, the
    // delays before a prompt, a handshake, a power-on entry or a finishing sign), in microseconds.
    uint64_t delayUs = 0;
    std::map<uint8_t, uint64_t> commands;  // by first payload byte of valid frames
};

// Handshake: a module between its trigger and its ISP mode (the "?" bursts, challenge and reply).
enum class DeviceState { Application, Handshake, Isp, Gone };

class DeviceModel : public LineDevice {
public:
    DeviceModel(DeviceProfile profile, DeviceTransport& transport);

    // Line events from the transport.
    void hostOpened(uint32_t baud, char parity) override;
    void hostClosed() override;
    // Bytes the host sent at the given line setting; they arrive now.
    void hostBytes(const uint8_t* data, size_t n, uint32_t baud, char parity) override;

    // A bare command zero-padded to its report: the length of the command it holds, as this module
    // reads its own command set (the first command form the bytes fit with only padding after it).
    size_t commandLength(const std::vector<uint8_t>& padded) const;

    // Switch the device off and on: back to application mode (or, with powerCycle, to the prompt).
    void powerCycle();

    const DeviceProfile& profile() const { return p_; }
    Faults& faults() { return p_.faults; }
    const std::vector<uint8_t>& memory() const { return mem_; }
    std::vector<uint8_t>& memory() { return mem_; }
    // The ISP module's own area: the last module image it took (empty until then).
    const std::vector<uint8_t>& moduleArea() const { return moduleArea_; }
    const Counters& counters() const { return c_; }
    const std::vector<std::string>& log() const { return log_; }
    void clearLog() { std::vector<std::string>().swap(log_); }
    void setLogSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
    // Sees every modelled delay as it is decided: from, to (transport clock, us).
    void setDelaySink(std::function<void(uint64_t fromUs, uint64_t toUs)> sink) { delaySink_ = std::move(sink); }
    DeviceState state() const { return state_; }
    uint32_t baud() const { return baud_; }
    bool cipherOn() const { return cipherOn_; }
    uint32_t cipherState() const { return cipher_.state(); }
    uint32_t timeBudget() const { return budget_; }
    // Option registers as they stand (options/option_memory.h).
    const std::vector<uint8_t>& optionBytes() const { return optBytes_; }
    uint8_t protectionByte() const { return optProtection_; }
    bool isExpander() const { return p_.expander.address >= 0; }

private:
    using Bytes = std::vector<uint8_t>;

    // model/device_model.cpp: the log, line events and where each byte goes.
    void note(const std::string& line);
    static bool sameRate(uint32_t a, uint32_t b);
    bool sameParity(char host, char device) const { return host == device || !t_.carriesParity(); }
    bool rateMatches(uint32_t hostBaud, char hostParity) const;
    bool applicationListensAt(uint32_t hostBaud, char hostParity) const;
    bool hostListensAt(uint32_t baud, char parity) const;
    void lineError();
    void applicationByte(uint8_t b, uint32_t hostBaud, char hostParity);

    // model/command_frames.cpp: bytes in ISP mode, checked command frames and the link cipher.
    void ispByte(uint8_t b);
    void frameByte(uint8_t b);
    void frameEnd(Bytes body);
    // A frame body's payload, deciphered with `cipher` (advanced) or in clear (nullptr), when its
    // length and check hold.
    static bool openFrame(const Bytes& body, LinkCipher* cipher, Bytes& payload);

    // model/replies.cpp: output. A reply counts for the drop/garbage faults; ticks do not.
    // replyTime: when an answer goes out, after the turnaround and extraUs of work, and the
    // device is busy until then. delayFromNow: accounts for a delay before a scheduled event.
    uint64_t replyTime(uint64_t extraUs = 0);
    uint64_t delayFromNow(uint64_t delayUs);
    void reply(Bytes bytes, uint64_t atUs);
    void replyAt(Bytes bytes, uint64_t atUs, uint32_t baud, char parity);  // at another line setting
    void ticks(uint32_t count, uint64_t fromUs, uint64_t spanUs);
    void emitAt(Bytes bytes, uint64_t atUs, uint32_t baud, char parity);

    // entry/application_entry.cpp: the entry string and the power-on entry.
    void entryStringByte(uint8_t b);
    void schedulePowerOnEntry();
    void powerOnEntry(uint64_t delayUs);  // the handshake where the device has one, else the prompt
    // entry/service_lines.cpp: the running application's service lines.
    void serviceLineByte(uint8_t b, uint32_t hostBaud);
    void serviceLine(const std::string& line, uint32_t hostBaud);
    // entry/prompt_and_ready.cpp: entering and leaving the ISP mode, the prompt, the ready text.
    void enterIsp(uint64_t promptDelayUs);
    // ISP mode at `baud`; with `whenHostThere` the prompt waits until the host listens at that rate
    // with parity N.
    void enterIspAt(uint32_t baud, uint64_t promptDelayUs, bool whenHostThere);
    void leaveIsp();
    void startPrompt(uint64_t delayUs);
    void promptTick(uint64_t epoch, uint32_t left);
    void watchReadyRequest();

    // isp_module/: the ISP module's command set. command_table.cpp holds one row per command form;
    // command() finds the row of a checked frame's payload and calls its handler.
    struct CommandRow;
    static const CommandRow kCommandTable[];
    void command(const Bytes& p);
    const CommandRow* findCommand(const Bytes& p) const;
    size_t ownLength(uint8_t opcode) const;
    // isp_module/link_control.cpp
    void cmdSync(const CommandRow& row, const Bytes& p);
    void cmdTimeBudget(const CommandRow& row, const Bytes& p);
    void cmdSpeed(const CommandRow& row, const Bytes& p);
    void cmdRun(const CommandRow& row, const Bytes& p);
    // isp_module/identification.cpp
    void cmdIdentY(const CommandRow& row, const Bytes& p);
    void cmdIdentW(const CommandRow& row, const Bytes& p);
    void cmdChipId(const CommandRow& row, const Bytes& p);
    void cmdRegion(const CommandRow& row, const Bytes& p);
    bool answersChipId() const;
    // isp_module/keys_and_unlock.cpp
    void cmdKeys(const CommandRow& row, const Bytes& p);
    void cmdUnlock(const CommandRow& row, const Bytes& p);
    bool unlockRequired() const;
    bool keyLoadRequired() const;
    // isp_module/memory_commands.cpp
    void cmdErase(const CommandRow& row, const Bytes& p);
    void cmdBlank(const CommandRow& row, const Bytes& p);
    void cmdWrite(const CommandRow& row, const Bytes& p);
    void cmdCheck(const CommandRow& row, const Bytes& p);
    // isp_module/finishing.cpp
    void cmdFixedAnswer(const CommandRow& row, const Bytes& p);
    void cmdOption(const CommandRow& row, const Bytes& p);
    bool answersOptionRead() const;
    // isp_module/module_area.cpp: the program kept while an image arrives, the module's own area.
    void keepProgram();
    void takeModuleImage();

    // options/: the option and protection bytes of the kinds that have them.
    void initOptions();
    bool hasOptionArea() const;
    bool hasLockBytes() const;
    bool hasSixLocks() const;
    bool hasOptionKey() const;
    void cmdOptionPrepare(const CommandRow& row, const Bytes& p);
    void cmdOptionRead(const CommandRow& row, const Bytes& p);
    void cmdOptionLift(const CommandRow& row, const Bytes& p);
    void cmdOptionWrite(const CommandRow& row, const Bytes& p);
    void cmdLockRead(const CommandRow& row, const Bytes& p);
    void cmdLockWrite(const CommandRow& row, const Bytes& p);
    void cmdSixLockRead(const CommandRow& row, const Bytes& p);
    void cmdSixLockWrite(const CommandRow& row, const Bytes& p);
    void cmdProtectionState(const CommandRow& row, const Bytes& p);
    void cmdOptionKey(const CommandRow& row, const Bytes& p);

    // expanders/: an expander on the RS-485 bus (addressed frames, bus scan, ISP start).
    void expanderByte(uint8_t b);
    void expanderFrame(uint16_t address, const Bytes& payload);

    // modules/: attached modules and their ways into the ISP module.
    // modules/card_entry.cpp: the receiver card's question and answer.
    bool cardListensAt(uint32_t hostBaud, char hostParity) const;
    void cardByte(uint8_t b);
    // modules/start_texts.cpp: start texts, the fixed-word text and module strings.
    enum class AfterStart { Prompt, PromptWhenHostThere, Handshake, ReadyUnasked, Reenumerate };
    struct StartSequence {
        Bytes bytes;
        uint32_t baud;
        char parity;
        AfterStart then;
        uint32_t thenBaud;
        std::string name;
    };
    static std::vector<StartSequence> startSequences(const DeviceProfile& p);
    void startSequenceByte(uint8_t b, uint32_t hostBaud, char hostParity);
    // modules/handshake.cpp: the "?" bursts, the challenge and the session value, the fixed form.
    void startHandshake(uint64_t delayUs);
    void handshakeBurst(uint64_t epoch, uint32_t left);
    void handshakeByte(uint8_t b);
    void handshakeFrame(const Bytes& body);
    // modules/keypad_entry.cpp: the ready text unasked, the "ISP" challenge, re-enumeration.
    void enterIspUnasked(uint32_t baud, uint64_t delayUs);
    void readyUnasked(uint64_t epoch, uint32_t left);
    void startChallenge();
    void challengeTick(uint64_t epoch);
    void challengeByte(uint8_t b);
    Bytes expectedChallengeResponse() const;
    void reenumerate();
    // modules/keypad_entry.cpp: the wrapped frames around the host's bytes (profile.wrapped).
    void linkByte(uint8_t b);
    void unwrappedByte(uint8_t b);
    // entry/application_entry.cpp: family 7's question.
    void entryQuestionByte(uint8_t b);
    // modules/panel_exchange.cpp: the secure request, the reply and its return.
    void panelByte(uint8_t b);
    void panelMessage();
    // modules/second_pass.cpp: the sign after finishing by itself.
    void finishBySelf();

    DeviceProfile p_;
    DeviceTransport& t_;
    const ChipKindInfo& k_;
    Bytes mem_;
    Counters c_;
    std::vector<std::string> log_;
    std::function<void(const std::string&)> sink_;
    std::function<void(uint64_t, uint64_t)> delaySink_;

    DeviceState state_ = DeviceState::Application;
    uint32_t baud_ = 0;
    char parity_ = 'N';
    // The host's line as last opened.
    bool hostOpen_ = false;
    uint32_t hostBaud_ = 0;
    char hostParity_ = 'N';
    uint64_t epoch_ = 0;  // bumps on every reset; stale delayed calls check it
    uint64_t busyUntilUs_ = 0;
    bool lastWasError_ = false;
    // After the "+" of a speed change the device hears nothing until its new rate has settled.
    uint64_t rateSwitchUntilUs_ = 0;

    // Entry: the window over the raw bytes for the entry-string, ready-request and sync-request
    // matchers, the service line being received, and the prompt.
    Bytes window_;
    std::string textLine_;
    bool promptActive_ = false;
    bool promptWaitsForHost_ = false;

    // Command frames and the link cipher.
    FrameParser parser_;
    bool cipherOn_ = false;
    LinkCipher cipher_;

    // ISP-module state.
    uint32_t budget_ = 0;
    int unlockStage_ = 0;
    Bytes keyBytes_;
    bool keysOk_ = false;
    bool programmed_ = false;  // erased or written since entering ISP mode
    Bytes keptProgram_;        // the program area as it stood before this ISP session changed it
    Bytes moduleArea_;

    // Option registers and the expander's frame reader.
    std::vector<uint8_t> optBytes_;
    uint8_t optProtection_ = 0;
    bool flashKeys_ = false;
    BusFrameReader busReader_;

    // Attached modules.
    Bytes cardWindow_;
    bool cardGarbageSent_ = false;
    std::vector<StartSequence> starts_;
    Bytes startWindow_;
    uint32_t startWindowBaud_ = 0;
    char startWindowParity_ = 'N';
    enum class HandshakeStage { Bursts, Challenged };
    HandshakeStage hsStage_ = HandshakeStage::Bursts;
    bool hsHostTalked_ = false;
    LinkCipher hsCipher_;
    enum class PanelStage { Request, Echo };
    PanelStage panelStage_ = PanelStage::Request;
    SecureMessageReader panelReader_{requestBodyLength};
    uint32_t fillerState_ = 0;
    // Keypads and USB-serial modules.
    bool readyUnasked_ = false;
    bool challengeRunning_ = false;
    Bytes challengeWindow_;
    Bytes questionWindow_;
    Bytes wrapBuf_;
};

}  // namespace isp::devsim
