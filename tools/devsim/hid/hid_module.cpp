// The USB module: the reports from the host, the module's modes and restarts, and the ISP module
// behind them.
#include "tools/devsim/hid/hid_module.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "tools/devsim/checks.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {

using Bytes = std::vector<uint8_t>;

// The probe the probing module answers by entering its ISP mode.
const Bytes kProbe{0xE1, 0x00, 0x00, 0x00, 0x01, 0x00, 0xBA};
const std::string kStartText = "Start ISP mode\r\n";
const std::string kReady = "ISP-Ready";
const std::string kLoader = "ISP";
constexpr size_t kReplyMax = 184;  // three input reports less the count field
// Data bytes per 64-byte report: byte 0 is the report number and byte 1 the sequence byte, leaving
// 62.
constexpr size_t kReportData = 62;

Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Recognises a payload already framed as hidCheckedFrame builds it, by its three leading zeros and
// its two fixed closing bytes; the check bytes are not verified.
bool isCheckedFrame(const Bytes& p) {
    return p.size() >= 7 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[p.size() - 2] == 0 && p.back() == 0x69;
}

const char* modeName(HidModuleMode m) {
    switch (m) {
    case HidModuleMode::Application: return "application";
    case HidModuleMode::Update: return "update";
    case HidModuleMode::Off: return "off";
    }
    return "?";
}

}  // namespace

// The frame is three zero bytes, the count, the payload, the two check bytes folded by identStep
// over count and payload, then two closing bytes. Every zero among count, payload and check bytes
// is followed by an inserted 0x55; the leading and closing bytes are not escaped. Payloads over
// 255 bytes are cut to 255, since the count is one byte.
Bytes hidCheckedFrame(const Bytes& payload) {
    Bytes f{0x00, 0x00, 0x00};
    auto put = [&](uint8_t b) {
        f.push_back(b);
        if (b == 0x00) f.push_back(0x55);
    };
    uint8_t h = kFrameCheckH, l = kFrameCheckL;
    const auto n = static_cast<uint8_t>(std::min<size_t>(payload.size(), 255));
    put(n);
    identStep(h, l, n);
    for (size_t i = 0; i < n; ++i) {
        put(payload[i]);
        identStep(h, l, payload[i]);
    }
    put(h);
    put(l);
    f.push_back(0x00);
    f.push_back(0x69);
    return f;
}

std::vector<Bytes> hidReplyReports(const Bytes& reply) {
    std::vector<Bytes> out;
    // Splits the reply into chunks of kReplyMax bytes, each prefixed by its big-endian length and
    // sent as its own run of reports whose sequence restarts at 0. An empty reply still yields one
    // report carrying count 0 and sequence byte 0x80. Example: 200 bytes give a 184-byte chunk
    // (186 bytes with the count, three reports with sequence bytes 0x00, 0x01, 0x82) and a 16-byte
    // chunk (one report, 0x80).
    for (size_t at = 0; at < reply.size() || (reply.empty() && at == 0); at += kReplyMax) {
        const size_t n = std::min(kReplyMax, reply.size() - at);
        Bytes buf{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
        buf.insert(buf.end(), reply.begin() + static_cast<std::ptrdiff_t>(at),
                   reply.begin() + static_cast<std::ptrdiff_t>(at + n));
        for (size_t s = 0; kReportData * s < buf.size(); ++s) {
            Bytes r(64, 0);
            r[0] = 1;
            const bool last = kReportData * (s + 1) >= buf.size();
            r[1] = static_cast<uint8_t>(s | (last ? 0x80 : 0));
            for (size_t k = 0; k < kReportData && kReportData * s + k < buf.size(); ++k)
                r[2 + k] = buf[kReportData * s + k];
            out.push_back(std::move(r));
        }
        if (reply.empty()) break;
    }
    return out;
}

std::vector<Bytes> hidPlainReplyReports(const Bytes& reply, size_t inputLength) {
    constexpr size_t kShort = 32;
    // Long reports carry the input length less the number byte, so 133 gives 132 data bytes. A
    // reply of up to 32 bytes goes in one 33-byte report number 1, and 40 bytes go in one 133-byte
    // report number 2. 300 bytes give number-2 reports holding 132, 132 and 36 bytes, since 36 is
    // over 32. An empty reply still gives one zeroed report number 1.
    const size_t longData = inputLength > 1 ? inputLength - 1 : 1;
    std::vector<Bytes> out;
    size_t at = 0;
    do {
        const size_t left = reply.size() - at;
        const bool shortReport = left <= kShort;
        const size_t n = std::min(left, shortReport ? kShort : longData);
        Bytes r(1 + (shortReport ? kShort : longData), 0);
        r[0] = shortReport ? 1 : 2;
        std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(at), n, r.begin() + 1);
        out.push_back(std::move(r));
        at += n;
    } while (at < reply.size());
    return out;
}

// The ISP profile's own start mode is overridden, because newModel decides whether the model
// starts in ISP mode. A network module plugged in its update mode starts with a model outside ISP
// mode, because its loader must see the start command and the start text first.
HidModule::HidModule(HidModuleProfile profile, HidPort& port) : p_(std::move(profile)), port_(port) {
    p_.isp.start = StartMode::Application;
    // The plain family's loader is on the bus from the start.
    if (p_.behaviour == HidBehaviour::Plain) p_.startsInUpdateMode = true;
    mode_ = p_.startsInUpdateMode ? HidModuleMode::Update : HidModuleMode::Application;
    newModel(p_.startsInUpdateMode && p_.behaviour != HidBehaviour::NetworkModule);
}

// Scheduled callbacks share alive_, so any still queued after destruction return without touching
// this object.
HidModule::~HidModule() { *alive_ = false; }

void HidModule::note(const std::string& line) {
    log_.push_back(line);
    if (sink_) sink_(line);
}

bool HidModule::ispStarted() const { return model_ && model_->state() == DeviceState::Isp; }

void HidModule::selectPart(int part) { part_ = p_.pairedIsp ? part : 0; }

// Returns the running model's memory when it plays that part; otherwise what the part held when
// its model was last replaced; otherwise the profile's initial image.
std::vector<uint8_t> HidModule::partMemory(int part) const {
    if (model_ && part == modelPart_) return model_->memory();
    if (const auto& kept = kept_[static_cast<size_t>(part == 1)]) return *kept;
    return part == 1 && p_.pairedIsp ? p_.pairedIsp->image : p_.isp.image;
}

bool HidModule::probeStartsIsp(const Bytes& payload) const {
    return payload == kProbe && (p_.behaviour == HidBehaviour::Probe || p_.pairedIsp.has_value());
}

// Reads part_, so selectPart must come first. The outgoing model's memory is saved under the part
// it played, and the new model starts from the chosen part's saved memory, which keeps writes
// across restarts and part switches.
void HidModule::newModel(bool isp) {
    DeviceProfile p = part_ == 1 ? *p_.pairedIsp : p_.isp;
    if (model_) kept_[static_cast<size_t>(modelPart_)] = model_->memory();
    if (kept_[static_cast<size_t>(part_)]) p.image = *kept_[static_cast<size_t>(part_)];
    p.start = isp ? StartMode::Isp : StartMode::Application;
    // The module before keeps its answers under way (the run command's "+"); it is not asked
    // anything again.
    if (model_) retired_.push_back(std::move(model_));
    model_ = std::make_unique<DeviceModel>(p, static_cast<DeviceTransport&>(*this));
    modelPart_ = part_;
    model_->setLogSink([this](const std::string& l) { note("isp: " + l); });
    if (isp) note("ISP module ready");
}

// Only the alive check applies here: unlike reply, these callbacks survive restarts, since epoch_
// is not checked.
void HidModule::schedule(uint64_t delayUs, std::function<void()> fn) {
    port_.schedule(delayUs, [alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

// The ISP model's answers go out at once, split into reports in the family's form. Baud and parity
// are ignored, and answers sent while off the bus are dropped.
void HidModule::send(const uint8_t* data, size_t n, uint32_t, char) {
    if (mode_ == HidModuleMode::Off) return;
    const Bytes bytes(data, data + n);
    if (p_.behaviour == HidBehaviour::Plain) {
        for (const Bytes& r : hidPlainReplyReports(bytes, p_.inputReportLength)) port_.input(r);
        return;
    }
    for (const Bytes& r : hidReplyReports(bytes)) port_.input(r);
}

void HidModule::vanish() { restart(HidModuleMode::Off, 0, 0); }

// A delayed answer from the module itself. It is dropped if a restart bumped epoch_ in between or
// if the module is off.
void HidModule::reply(const Bytes& bytes, uint64_t delayUs) {
    port_.schedule(delayUs, [this, alive = alive_, e = epoch_, bytes] {
        if (!*alive || e != epoch_ || mode_ == HidModuleMode::Off) return;
        for (const Bytes& r : hidReplyReports(bytes)) port_.input(r);
    });
}

// Works in two stages on the port's clock. After leaveMs the module goes Off, bumps epoch_ and
// leaves the bus; after offMs more it returns in `into` with reassembly state cleared and a fresh
// model. A first stage that finds the module already Off does nothing, so a second pending restart
// cannot leave twice. Only ModuleRequest and Plain modules come back into update mode with the ISP
// model started; a network loader waits for its start command.
void HidModule::restart(HidModuleMode into, uint32_t leaveMs, uint32_t offMs) {
    port_.schedule(uint64_t(leaveMs) * 1000, [this, alive = alive_, into, offMs] {
        if (!*alive || mode_ == HidModuleMode::Off) return;
        ++epoch_;
        mode_ = HidModuleMode::Off;
        ++restarts_;
        note("LEAVE the bus");
        port_.leave();
        if (into == HidModuleMode::Off) return;
        port_.schedule(uint64_t(offMs) * 1000, [this, alive, into] {
            if (!*alive) return;
            mode_ = into;
            loaderStarting_ = false;
            assembly_.clear();
            nextSeq_ = 0;
            newModel(into == HidModuleMode::Update &&
                     (p_.behaviour == HidBehaviour::ModuleRequest || p_.behaviour == HidBehaviour::Plain));
            note(std::string("ARRIVE in ") + modeName(into) + " mode");
            port_.arrive();
        });
    });
}

// Numbered form: byte 1 holds the sequence in its low seven bits and the last-report flag in bit
// 7. Sequence 0 always restarts assembly. A report out of order is dropped and the partial buffer
// kept, so the right next report can still continue it. Example: reports with 0x00, 0x01 and 0x82
// assemble 186 bytes and hand them to buffer.
void HidModule::outputReport(const Bytes& r) {
    if (mode_ == HidModuleMode::Off) return;
    if (p_.behaviour == HidBehaviour::Plain) return plainReport(r);
    if (r.size() != 64 || r[0] != 1) {
        note("REPORT ignored (" + std::to_string(r.size()) + " bytes)");
        return;
    }
    const uint8_t s = r[1];
    const uint32_t q = s & 0x7Fu;
    if (q == 0) {
        assembly_.clear();
        nextSeq_ = 0;
    }
    if (q != nextSeq_) {
        note("REPORT out of sequence");
        return;
    }
    assembly_.insert(assembly_.end(), r.begin() + 2, r.end());
    ++nextSeq_;
    if (!(s & 0x80)) return;
    Bytes buf;
    buf.swap(assembly_);
    nextSeq_ = 0;
    buffer(buf);
}

// One bare command: report 1 holds up to 32 bytes, report 2 up to the rest of the report; the
// command's own length is what the module's command set gives for it.
void HidModule::plainReport(const Bytes& r) {
    // Report 1 takes at most 32 data bytes and report 2 all of its data. The command is then cut
    // or zero-padded to the length the ISP model gives for it. Reports that arrive before the
    // model is in ISP mode are dropped.
    if (r.size() != p_.outputReportLength || (r[0] != 1 && r[0] != 2)) {
        note("REPORT ignored (" + std::to_string(r.size()) + " bytes, number " +
             std::to_string(r.empty() ? 0 : r[0]) + ")");
        return;
    }
    const size_t area = r[0] == 1 ? std::min<size_t>(32, r.size() - 1) : r.size() - 1;
    Bytes padded(r.begin() + 1, r.begin() + 1 + static_cast<std::ptrdiff_t>(area));
    if (!ispStarted()) return;
    padded.resize(model_->commandLength(padded));
    received.push_back(padded);
    toIsp(hidCheckedFrame(padded));
}

void HidModule::buffer(const Bytes& buf) {
    // The count is big-endian in the first two bytes; FF FF is the reset marker and carries an
    // empty payload. Example: a 62-byte buffer starting 00 05 yields a 5-byte payload, and any
    // count over 60 there is refused.
    const bool resetMarker = buf[0] == 0xFF && buf[1] == 0xFF;
    const size_t count = resetMarker ? 0 : size_t(buf[0]) << 8 | buf[1];
    if (count > buf.size() - 2) {
        note("COUNT " + std::to_string(count) + " beyond the reports");
        return;
    }
    received.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(2 + count));
    command(Bytes(buf.begin() + 2, buf.begin() + static_cast<std::ptrdiff_t>(2 + count)), resetMarker);
}

void HidModule::command(const Bytes& payload, bool resetMarker) {
    if (mode_ == HidModuleMode::Application) applicationCommand(payload);
    else if (mode_ == HidModuleMode::Update) updateCommand(payload, resetMarker);
}

void HidModule::applicationCommand(const Bytes& payload) {
    if (probeStartsIsp(payload)) {
        // After a run that wrote the module, the probe goes unanswered until busyUntilUs_ passes.
        if (port_.nowUs() < busyUntilUs_) return;
        note(p_.pairedIsp ? "PROBE: the second part enters ISP mode" : "PROBE: entering ISP mode");
        mode_ = HidModuleMode::Update;
        selectPart(1);
        newModel(true);
        return;
    }
    // Probe-family modules answer nothing else in their application; other families react only to
    // an exact match of their request.
    if (p_.behaviour == HidBehaviour::Probe) return;
    if (payload.empty() || payload != p_.request) return;  // the application ignores the rest
    note("REQUEST: restarting into " + std::string(p_.behaviour == HidBehaviour::NetworkModule ? "the loader" : "update mode"));
    // The ready text is scheduled before the restart. It goes out only if answerUs elapses before
    // leaveAfterMs, because leaving bumps epoch_; with the defaults, 2 ms comes before 100 ms.
    reply(textBytes(kReady), uint64_t(p_.answerUs));
    restart(HidModuleMode::Update, p_.leaveAfterMs, p_.backAfterMs);
}

void HidModule::updateCommand(const Bytes& payload, bool resetMarker) {
    switch (p_.behaviour) {
    case HidBehaviour::Probe:
        if (payload == kProbe) return;  // already in ISP mode
        if (!payload.empty()) toIsp(hidCheckedFrame(payload));
        return;
    case HidBehaviour::ModuleRequest:
        // On the probe, part 0 in update mode hands over to part 1. Once part 1 runs, a repeated
        // probe is ignored and other payloads go framed to it.
        if (part_ == 0 && probeStartsIsp(payload)) {
            // The module's update mode hands the unit over to its second part.
            note("PROBE: the second part enters ISP mode");
            selectPart(1);
            newModel(true);
            return;
        }
        if (part_ == 1 && payload == kProbe) return;  // already in ISP mode
        if (!payload.empty()) toIsp(hidCheckedFrame(payload));
        return;
    case HidBehaviour::Plain:
        if (!payload.empty()) toIsp(hidCheckedFrame(payload));
        return;
    case HidBehaviour::NetworkModule: break;
    }
    // The network loader checks in this order: reset marker, then an empty command answered with
    // the loader text, then the start command. The start command drops any running ISP model and
    // answers '?' after 50 ms. Only after that does the start text start the ISP model. Checked
    // frames arrive already framed and pass on unchanged, and are dropped while no ISP model runs.
    if (resetMarker) {
        note("RESET marker: restarting into the application");
        restart(HidModuleMode::Application, p_.leaveAfterMs, p_.backAfterMs);
    } else if (payload.empty()) {
        reply(textBytes(kLoader), uint64_t(p_.answerUs));
    } else if (payload == p_.startCommand) {
        note("START command: ISP module prompting");
        if (ispStarted()) newModel(false);
        loaderStarting_ = true;
        reply({'?'}, 50000);
    } else if (loaderStarting_ && payload == textBytes(kStartText)) {
        loaderStarting_ = false;
        newModel(true);
        reply(textBytes(kReady), uint64_t(p_.answerUs));
    } else if (isCheckedFrame(payload)) {
        if (ispStarted()) toIsp(payload);
    }
}

void HidModule::toIsp(const Bytes& bytes) {
    // Feeds the model at its own baud with no parity, so the serial settings always match.
    // afterIsp then sees whether these bytes made the model leave ISP mode.
    model_->hostBytes(bytes.data(), bytes.size(), model_->baud(), 'N');
    afterIsp();
}

// The ISP module left its ISP mode (the run command).
void HidModule::afterIsp() {
    // A model still in ISP mode means no run happened. A run counts as having written when any
    // erase or block write was counted.
    if (ispStarted()) return;
    const Counters& c = model_->counters();
    const bool written = c.erases > 0 || c.blockWrites > 0;
    note(written ? "RUN after writing: finishing the programming" : "RUN");
    // Part 1's run returns to the application without leaving the bus; epoch_ is not bumped, so
    // pending replies still go out.
    if (part_ == 1) {
        // The second part's run restarts the unit into its application, as the probing module's.
        mode_ = HidModuleMode::Application;
        if (written) busyUntilUs_ = port_.nowUs() + uint64_t(p_.finishMs) * 1000;
        selectPart(0);
        newModel(false);
        return;
    }
    switch (p_.behaviour) {
    case HidBehaviour::Probe:
        // Back in its application; busy with its own programming until it is done, when it was
        // written: the probe goes unanswered until then.
        mode_ = HidModuleMode::Application;
        if (written) busyUntilUs_ = port_.nowUs() + uint64_t(p_.finishMs) * 1000;
        newModel(false);
        return;
    case HidBehaviour::ModuleRequest:
        restart(HidModuleMode::Application, p_.leaveAfterMs, written ? p_.finishMs : p_.backAfterMs);
        return;
    case HidBehaviour::Plain:
        // The loader starts the application, which finishes a new program first; the loader is
        // back on the bus after either.
        restart(HidModuleMode::Update, p_.leaveAfterMs, written ? p_.finishMs : p_.backAfterMs);
        return;
    case HidBehaviour::NetworkModule:
        // Without writes, the network loader stays on the bus with its model out of ISP mode until
        // the next start command. After writes, the done text comes finishMs later and the leave
        // finishMs plus leaveAfterMs later, so the text goes out first: with the defaults, at 2500
        // ms and then 2600 ms.
        if (!written) return;
        reply(textBytes(p_.doneText), uint64_t(p_.finishMs) * 1000);
        restart(HidModuleMode::Application, p_.finishMs + p_.leaveAfterMs, p_.backAfterMs);
        return;
    }
}

}  // namespace isp::devsim
