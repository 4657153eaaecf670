/*
 * Turns the isp-devsim command line into an Options value. --help, -h and a bare --version are
 * answered and the process exits before anything else is read. Otherwise each argument is offered,
 * through the Args cursor, to a short-circuit chain of option groups until one takes it. The
 * groups write straight into Options or the current DeviceProfile. Values that depend on other
 * options (image file, chip kind, version, identification hex, the HID type's chip kind) wait in a
 * Deferred record that finishProfile resolves at each --expander and at the end. Running the same
 * chain against a probe Args yields optionNames for the help text.
 */
#include "tools/devsim/pty/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/option_table.h"
#include "tools/devsim/hid/usb_types.h"

#ifndef ISP_VERSION
// Printed by a bare --version; unless the build defines it, the program reports 0.
#define ISP_VERSION "0"
#endif

namespace isp::devsim {
namespace {

// Every value error ends here: the message goes to stderr with a pointer to --help, and the
// process exits with status 2. Callers never get control back, so they need no fallback value
// after calling it.
[[noreturn]] void usage(const std::string& msg) {
    std::cerr << "isp-devsim: " << msg << "\n(isp-devsim --help lists the options)\n";
    std::exit(2);
}

// Parses an unsigned 32-bit value with base 0, so a 0x prefix means hex and a leading 0 means
// octal: "0x1F" gives 31 and "010" gives 8. The whole string must be consumed, so "12k" is
// refused. A stoul failure or anything above 0xFFFFFFFF becomes a usage error naming what.
uint32_t num(const std::string& s, const char* what) {
    try {
        size_t used = 0;
        unsigned long v = std::stoul(s, &used, 0);
        if (used != s.size() || v > 0xFFFFFFFFul) throw std::invalid_argument(s);
        return static_cast<uint32_t>(v);
    } catch (const std::exception&) {
        usage(std::string("bad number for ") + what + ": " + s);
    }
}

// Only the exact lowercase words are accepted; "Yes" or "1" is a usage error.
bool yesNo(const std::string& s, const char* what) {
    if (s == "yes") return true;
    if (s == "no") return false;
    usage(std::string(what) + " wants yes or no");
}

// Whitespace anywhere is dropped first, so "0A 1b" and "0a1B" both give {0x0A, 0x1B}, and the
// remaining digits must pair up. An empty string yields an empty vector without error, so callers
// that need bytes check the size themselves.
std::vector<uint8_t> hexBytes(const std::string& s, const char* what) {
    std::string h;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) h += c;
    if (h.size() % 2) usage(std::string("odd hex length for ") + what);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < h.size(); i += 2) {
        // Maps one hex digit to its value; any other character exits through usage, so the lambda
        // never yields an invalid nibble.
        auto d = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            usage(std::string("bad hex digit for ") + what);
        };
        // The first digit is the high nibble: "A5" gives 0xA0 | 0x05.
        out.push_back(static_cast<uint8_t>(d(h[i]) << 4 | d(h[i + 1])));
    }
    return out;
}

// Reads the whole file as raw bytes; a file that cannot be opened is a usage error.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) usage("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The arguments, read one option at a time. A probe (no arguments, names != nullptr) matches no
// option and collects the name of every option the parser asks about: that list is the parser's
// own option table, which the help text lists.
class Args {
public:
    // argv[0] is skipped, and the remaining arguments are copied as strings.
    Args(int argc, char** argv) : args_(argv + 1, argv + argc) {}
    explicit Args(std::vector<std::string>* names) : names_(names) {}
    // at_ starts at size_t(-1), so the first increment wraps it to 0 and the first call reads
    // argv[1]. A value taken by value() has already advanced at_, so next() moves past it to the
    // following option.
    bool next() {
        if (++at_ >= args_.size()) return false;
        option_ = args_[at_];
        return true;
    }
    const std::string& option() const { return option_; }
    // While parsing, names_ is null and this is a plain comparison. While probing, it records the
    // name and answers false, so every branch of every take function is visited.
    bool is(const char* name) const {
        if (names_) names_->push_back(name);
        return !names_ && option_ == name;
    }
    // Takes the argument after the option, whatever it looks like, even one starting with --.
    // Reaching the end of argv here is a usage error.
    std::string value() {
        if (at_ + 1 >= args_.size()) usage("missing value after " + option_);
        return args_[++at_];
    }
    // option_ still holds the option's name, so errors read, for example, "bad number for --port:
    // x".
    uint32_t number() { return num(value(), option_.c_str()); }

private:
    std::vector<std::string> args_;
    size_t at_ = size_t(-1);
    std::string option_;
    std::vector<std::string>* names_ = nullptr;
};

// What the options leave to be resolved once all are read.
struct Deferred {
    // -1 until --kind, --n, an image's length or the --hid-type fallback supplies a kind;
    // finishProfile copies it into the profile only when it is not negative.
    int kind = -1;
    // These are kept as text and resolved in finishProfile, so --type, --version, --ident-hex and
    // --image may appear in any order.
    std::string imageFile, version, identHex;
    // Set by --secure-key; it is checked after parsing because --panel requires a key.
    bool secureKey = false;
    int usbChipKind = -1;  // the chip of the --hid-type, when no kind is named
};

// Options about the pseudo-terminal and the output files. They go into Options, not into the
// device profile, so the resets at each --expander leave them alone; for --pace and --no-pace the
// last one given wins.
bool takeLineOption(Args& a, Options& o) {
    if (a.is("--ports-dir")) o.portsDir = a.value();
    else if (a.is("--port")) o.port = static_cast<int>(a.number());
    else if (a.is("--ready-file")) o.readyFile = a.value();
    else if (a.is("--log")) o.logFile = a.value();
    else if (a.is("--dump")) o.dumpFile = a.value();
    else if (a.is("--pace")) o.pace = true;
    else if (a.is("--no-pace")) o.pace = false;
    else return false;
    return true;
}

// --kind takes the word classic or a number, and both are checked with chipKind(); --n looks up
// the kind by package length. Both set only the deferred kind, so the later of the two wins, and a
// named kind stops loadImage from consulting the image length.
bool takeChipOption(Args& a, DeviceProfile& p, Deferred& d) {
    if (a.is("--type")) {
        p.typeCode = static_cast<uint16_t>(a.number());
    } else if (a.is("--kind")) {
        std::string v = a.value();
        d.kind = v == "classic" ? kClassicKind : static_cast<int>(num(v, "--kind"));
        if (!chipKind(d.kind)) usage("unknown chip kind " + v);
    } else if (a.is("--n")) {
        std::string v = a.value();
        const ChipKindInfo* k = chipKindForPackageLength(num(v, "--n"));
        if (!k) usage("no chip kind has package length " + v);
        d.kind = k->kind;
    } else if (a.is("--image")) {
        d.imageFile = a.value();
    } else if (a.is("--ident-hex")) {
        d.identHex = a.value();
    } else if (a.is("--version")) {
        d.version = a.value();
    } else if (a.is("--chip-id")) {
        p.chipId = static_cast<uint16_t>(a.number());
    } else {
        return false;
    }
    return true;
}

// A one-letter argument picks a preset hex string from the table; anything else is read as hex.
// Either way the result must be exactly 8 bytes, for example 16 hex digits.
std::array<uint8_t, 8> regionBytes(const std::string& v) {
    static const std::map<std::string, std::string> letters{{"W", "0100000000000000"},
                                                            {"B", "FEFF030000000000"},
                                                            {"G", "0000FCFF07000000"},
                                                            {"Y", "00000000F8FF7F00"}};
    auto it = letters.find(v);
    auto b = hexBytes(it != letters.end() ? it->second : v, "--region");
    if (b.size() != 8) usage("--region wants 8 bytes");
    std::array<uint8_t, 8> r{};
    std::copy(b.begin(), b.end(), r.begin());
    return r;
}

bool takeModuleOption(Args& a, DeviceProfile& p) {
    if (a.is("--module-form")) {
        static const std::map<std::string, ModuleForm> forms{{"Y", ModuleForm::Y},     {"W", ModuleForm::W},
                                                             {"V", ModuleForm::V},     {"v", ModuleForm::v},
                                                             {"old", ModuleForm::Old}, {"none", ModuleForm::None}};
        std::string v = a.value();
        auto it = forms.find(v);
        if (it == forms.end()) usage("bad --module-form " + v);
        p.moduleForm = it->second;
    } else if (a.is("--module-version")) {
        p.moduleVersion = a.value();
        // For example, "1.23" passes: four characters with the dot second.
        if (p.moduleVersion.size() != 4 || p.moduleVersion[1] != '.') usage("--module-version wants d.dd");
    } else if (a.is("--module-type")) {
        p.moduleType = static_cast<uint16_t>(a.number());
    } else if (a.is("--region")) {
        p.region = regionBytes(a.value());
    } else if (a.is("--key-load")) {
        // --key-load and --unlock set the requirement to true or false, whichever is given.
        p.requireKeyLoad = yesNo(a.value(), "--key-load");
    } else if (a.is("--unlock")) {
        p.requireUnlock = yesNo(a.value(), "--unlock");
    } else {
        return false;
    }
    return true;
}

bool takeEntryOption(Args& a, DeviceProfile& p) {
    if (a.is("--entry-baud")) {
        // Each --entry-baud replaces the earlier list instead of adding to it. "9600,19200" gives
        // two rates, and an empty item such as the middle one in "9600,,19200" is a bad number.
        p.entryBauds.clear();
        std::stringstream ss(a.value());
        for (std::string item; std::getline(ss, item, ',');) p.entryBauds.push_back(num(item, "--entry-baud"));
    } else if (a.is("--wait-baud")) {
        p.waitBaud = a.number();
    } else if (a.is("--entry-hex")) {
        p.entryString = hexBytes(a.value(), "--entry-hex");
    } else if (a.is("--entry-word")) {
        // Only the low 16 bits are kept, so 0x12345 becomes 0x2345; --entry-mode-byte likewise
        // keeps the low 8 bits rather than refusing larger values.
        p.entryWord = static_cast<int32_t>(a.number() & 0xFFFF);
    } else if (a.is("--entry-mode-byte")) {
        p.entryModeByte = static_cast<int32_t>(a.number() & 0xFF);
    } else if (a.is("--require-wakeup")) {
        p.requireWakeup = true;
    } else if (a.is("--power-cycle")) {
        p.powerCycle = true;
    } else if (a.is("--power-cycle-delay")) {
        p.powerCycleDelayMs = a.number();
    } else if (a.is("--start")) {
        static const std::map<std::string, StartMode> modes{
            {"app", StartMode::Application}, {"prompt", StartMode::Prompt}, {"isp", StartMode::Isp}};
        std::string v = a.value();
        auto it = modes.find(v);
        if (it == modes.end()) usage("bad --start " + v);
        p.start = it->second;
    } else if (a.is("--ready-text")) {
        p.readyText = a.value();
    } else {
        return false;
    }
    return true;
}

bool takeTimingOption(Args& a, DeviceProfile& p) {
    // Each option sets one timing field from a number, and a repeated option overwrites the
    // earlier value.
    if (a.is("--turnaround-us")) p.turnaroundUs = a.number();
    else if (a.is("--write-us")) p.writeBlockUs = a.number();
    else if (a.is("--erase-ms")) p.eraseMs = a.number();
    else if (a.is("--erase-ticks")) p.eraseTicks = a.number();
    else if (a.is("--blank-ms")) p.blankCheckMs = a.number();
    else return false;
    return true;
}

bool takeFaultOption(Args& a, Faults& f) {
    if (a.is("--silent")) {
        f.silent = true;
    } else if (a.is("--reply-baud")) {
        f.replyBaud = a.number();
    } else if (a.is("--garbage-hex")) {
        f.garbage = hexBytes(a.value(), "--garbage-hex");
    } else if (a.is("--garbage-every")) {
        f.garbageEvery = a.number();
        // Zero is refused, so garbageEvery is at least 1 whenever it was set from the command
        // line.
        if (f.garbageEvery == 0) usage("--garbage-every wants N >= 1");
    } else if (a.is("--drop-reply")) {
        // Repeatable: each --drop-reply or --corrupt-block adds one more number instead of
        // replacing the earlier ones.
        f.dropReplies.insert(a.number());
    } else if (a.is("--corrupt-block")) {
        f.corruptBlocks.insert(a.number());
    } else if (a.is("--corrupt-writes")) {
        f.corruptAllWrites = true;
    } else if (a.is("--vanish-after")) {
        f.vanishAfterBlocks = a.number();
    } else {
        return false;
    }
    return true;
}

template <size_t N>
std::array<uint8_t, N> fixedBytes(const std::string& v, const char* what) {
    // The hex must give exactly N bytes, for example 16 for --secure-key and 8 for
    // --handshake-reply; the array is filled from the start.
    auto b = hexBytes(v, what);
    if (b.size() != N) usage(std::string(what) + " wants " + std::to_string(N) + " bytes");
    std::array<uint8_t, N> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

// BAUD,PARITY,WORD: the one start-text attempt the module hears.
void startAttempt(const std::string& v, StartTextProfile& st) {
    // For example, "115200,E,0x1234" gives baud 115200, parity 'E' and word 0x1234. The word field
    // takes the rest of the value, so a fourth field makes it a bad number.
    std::stringstream ss(v);
    std::string baud, parity, word;
    if (!std::getline(ss, baud, ',') || !std::getline(ss, parity, ',') || !std::getline(ss, word) ||
        (parity != "N" && parity != "E" && parity != "O"))
        usage("--start-attempt wants BAUD,N|E|O,WORD");
    st.baud = num(baud, "--start-attempt");
    st.parity = parity[0];
    uint32_t w = num(word, "--start-attempt");
    // num allows 32 bits, so the 16-bit limit is checked here before narrowing.
    if (w > 0xFFFF) usage("--start-attempt: the word has 16 bits");
    st.word = static_cast<uint16_t>(w);
}

// The comma-separated fields of an option's value.
std::vector<std::string> fields(const std::string& v) {
    // An empty field between two commas is kept as an empty string, which the later number or hex
    // checks then refuse.
    std::vector<std::string> out;
    std::stringstream ss(v);
    std::string f;
    while (std::getline(ss, f, ',')) out.push_back(f);
    return out;
}

// HEX,BAUD,THEN[,THENBAUD]: a trigger sequence and what follows it.
TriggerProfile trigger(const std::string& v) {
    // For example, "AA55,9600,handshake,115200" gives bytes {0xAA, 0x55}, baud 9600, then
    // Handshake and thenBaud 115200. Without a fourth field, thenBaud keeps the value
    // TriggerProfile gives it.
    const std::vector<std::string> f = fields(v);
    const std::map<std::string, TriggerThen> thens{{"prompt", TriggerThen::Prompt},
                                                   {"prompt-when-there", TriggerThen::PromptWhenHostThere},
                                                   {"handshake", TriggerThen::Handshake},
                                                   {"ready", TriggerThen::ReadyUnasked},
                                                   {"reenumerate", TriggerThen::Reenumerate}};
    // The field count and the THEN word are checked before any other field is parsed, so either
    // mistake prints the full form.
    if (f.size() < 3 || f.size() > 4 || !thens.count(f[2]))
        usage("--trigger wants HEX,BAUD,prompt|prompt-when-there|handshake|ready|reenumerate[,BAUD]");
    TriggerProfile t;
    t.bytes = hexBytes(f[0], "--trigger");
    if (t.bytes.empty()) usage("--trigger wants at least one byte");
    t.baud = num(f[1], "--trigger");
    t.then = thens.at(f[2]);
    if (f.size() == 4) t.thenBaud = num(f[3], "--trigger");
    return t;
}

uint8_t oneByte(const std::string& v, const char* what) {
    // Reads a number and then requires 0..255, so 0x1FF is refused rather than cut down to 0xFF.
    const uint32_t n = num(v, what);
    if (n > 0xFF) usage(std::string(what) + " wants byte values");
    return static_cast<uint8_t>(n);
}

bool takeKeypadOption(Args& a, DeviceProfile& p) {
    if (a.is("--trigger")) {
        // Repeatable: each --trigger appends one more trigger to the profile.
        p.triggers.push_back(trigger(a.value()));
    } else if (a.is("--keypad-challenge")) {
        const std::vector<std::string> f = fields(a.value());
        if (f.size() != 2) usage("--keypad-challenge wants START,ADDEND");
        // Only --keypad-challenge enables the challenge; --keypad-challenge-prefix on its own sets
        // just the prefix.
        p.keypadChallenge.enabled = true;
        p.keypadChallenge.keyStart = oneByte(f[0], "--keypad-challenge");
        p.keypadChallenge.keyAddend = oneByte(f[1], "--keypad-challenge");
    } else if (a.is("--keypad-challenge-prefix")) {
        p.keypadChallenge.framePrefix = hexBytes(a.value(), "--keypad-challenge-prefix");
    } else if (a.is("--reenumerate")) {
        const std::vector<std::string> f = fields(a.value());
        if (f.size() != 2) usage("--reenumerate wants GONE_MS,BACK_MS");
        p.reenumeration.goneAfterMs = num(f[0], "--reenumerate");
        p.reenumeration.backAfterMs = num(f[1], "--reenumerate");
    } else if (a.is("--entry-question")) {
        p.entryQuestion = hexBytes(a.value(), "--entry-question");
    } else if (a.is("--entry-answer")) {
        p.entryAnswer = hexBytes(a.value(), "--entry-answer");
    } else if (a.is("--entry-check-byte")) {
        p.entryCheckByte = true;
    } else if (a.is("--wrapped")) {
        p.wrapped = true;
    } else {
        return false;
    }
    return true;
}

bool takeCardOption(Args& a, DeviceProfile& p) {
    if (a.is("--card")) {
        uint32_t n = a.number();
        // The checks after parsing require --card-command or --card-alt-command whenever a card
        // number is set.
        if (n > 15) usage("--card wants 0..15");
        p.card.number = static_cast<int>(n);
    } else if (a.is("--card-command")) {
        p.card.command = hexBytes(a.value(), "--card-command");
    } else if (a.is("--card-reply")) {
        p.card.reply = hexBytes(a.value(), "--card-reply");
    } else if (a.is("--card-alt-command")) {
        p.card.altCommand = hexBytes(a.value(), "--card-alt-command");
    } else if (a.is("--card-alt-reply")) {
        p.card.altReply = hexBytes(a.value(), "--card-alt-reply");
    } else if (a.is("--card-final-baud")) {
        p.card.finalBaud = a.number();
    } else if (a.is("--card-garbage")) {
        uint32_t g = a.number();
        if (g > 0xFF) usage("--card-garbage wants one byte");
        p.faults.cardGarbage = static_cast<uint8_t>(g);
    } else {
        return false;
    }
    return true;
}

bool takeModuleEntryOption(Args& a, DeviceProfile& p, Deferred& d) {
    if (a.is("--start-text")) {
        p.startText.text = hexBytes(a.value(), "--start-text");
    } else if (a.is("--start-attempt")) {
        startAttempt(a.value(), p.startText);
    } else if (a.is("--fixed-word-text")) {
        p.fixedWordText = hexBytes(a.value(), "--fixed-word-text");
    } else if (a.is("--module-string")) {
        p.moduleString.text = hexBytes(a.value(), "--module-string");
    } else if (a.is("--module-string-baud")) {
        p.moduleString.baud = a.number();
    } else if (a.is("--module-string-prompt")) {
        // This only clears the handshake flag; the text itself comes from --module-string.
        p.moduleString.handshake = false;
    } else if (a.is("--handshake")) {
        p.handshake.baud = a.number();
    } else if (a.is("--handshake-reply")) {
        p.handshake.reply = fixedBytes<8>(a.value(), "--handshake-reply");
    } else if (a.is("--fixed-handshake")) {
        p.handshake.fixed = true;
    } else if (a.is("--panel")) {
        p.panel.enabled = true;
    } else if (a.is("--secure-key")) {
        p.panel.key = fixedBytes<16>(a.value(), "--secure-key");
        // Recorded so the check after parsing can tell that a key was given, whatever its bytes.
        d.secureKey = true;
    } else if (a.is("--panel-reply")) {
        p.panel.replyText = hexBytes(a.value(), "--panel-reply");
        if (p.panel.replyText.empty() || p.panel.replyText.size() > 255) usage("--panel-reply wants 1..255 bytes");
    } else if (a.is("--second-pass")) {
        std::string v = a.value();
        if (v == "rdy") p.secondPass.sign = FinishSign::Rdy;
        else if (v == "run") p.secondPass.sign = FinishSign::Run;
        else usage("--second-pass wants rdy or run");
    } else if (a.is("--finish-ms")) {
        p.secondPass.finishMs = a.number();
    } else if (a.is("--serial-number")) {
        p.serialNumber = a.number();
    } else {
        return false;
    }
    return true;
}

// The USB module on the simulated HID bus.
bool takeHidOption(Args& a, Options& o, Deferred& d) {
    HidModuleProfile& h = o.hid;
    if (a.is("--hid-bus")) {
        o.hidBus = a.value();
    } else if (a.is("--hid-type")) {
        const uint32_t t = a.number();
        // The range is checked before the cast, so 0x10001 is refused instead of being read as
        // type 1.
        const UsbType* row = t <= 0xFFFF ? usbType(static_cast<uint16_t>(t)) : nullptr;
        if (!row) usage("--hid-type wants " + usbTypeList());
        // The table row fills the HID module profile, and its chip kind is kept as the last
        // fallback for the device's kind.
        applyUsbType(*row, h);
        d.usbChipKind = row->chipKind;
    } else if (a.is("--hid-serial")) {
        h.serial = a.value();
    } else if (a.is("--hid-product")) {
        h.product = a.value();
    } else if (a.is("--hid-request-hex")) {
        h.request = hexBytes(a.value(), "--hid-request-hex");
    } else if (a.is("--hid-start-hex")) {
        h.startCommand = hexBytes(a.value(), "--hid-start-hex");
    } else if (a.is("--hid-back-ms")) {
        h.backAfterMs = a.number();
    } else if (a.is("--hid-finish-ms")) {
        h.finishMs = a.number();
    } else if (a.is("--hid-back-serial")) {
        h.backSerial = a.value();
    } else if (a.is("--hid-pull-after")) {
        h.pullAfterReports = a.number();
    } else {
        return false;
    }
    return true;
}

// The memory preload and, when no kind was named, the kind its length gives.
void loadImage(DeviceProfile& p, Deferred& d) {
    if (d.imageFile.empty()) return;
    std::string err;
    uint32_t n = 0;
    p.image = decodeImageFile(readFile(d.imageFile), &n, &err);
    if (!err.empty()) usage(d.imageFile + ": " + err);
    // Only when no kind was named: --kind and --n take precedence over the image length.
    if (d.kind < 0) {
        const ChipKindInfo* k = chipKindForPackageLength(n);
        if (!k) usage(d.imageFile + ": its length fits no chip kind; give --kind");
        d.kind = k->kind;
    }
}

void setIdentBlock(DeviceProfile& p, const Deferred& d) {
    // --ident-hex takes precedence over --version; with neither, identBlock is left untouched. The
    // synthesised block uses typeCode as it stands after all options, so --type may come after
    // --version.
    if (!d.identHex.empty()) {
        auto b = hexBytes(d.identHex, "--ident-hex");
        if (b.size() != 64) usage("--ident-hex wants 64 bytes");
        std::array<uint8_t, 64> blk{};
        std::copy(b.begin(), b.end(), blk.begin());
        p.identBlock = blk;
    } else if (!d.version.empty()) {
        p.identBlock = makeIdentBlock(p.typeCode, d.version);
    }
}

// Bus members and option registers.
bool takeBusOption(Args& a, DeviceProfile& p) {
    if (a.is("--late-isp")) {
        p.expander.lateIsp = true;
    } else if (a.is("--option-bytes")) {
        p.options.bytes = hexBytes(a.value(), "--option-bytes");
        if (p.options.bytes.empty() || p.options.bytes.size() > 7) usage("--option-bytes wants 1..7 bytes");
    } else if (a.is("--option-protection")) {
        uint32_t v = a.number();
        // Refused above 0xFF instead of truncated.
        if (v > 0xFF) usage("--option-protection wants one byte");
        p.options.protection = static_cast<uint8_t>(v);
    } else if (a.is("--options-stuck")) {
        p.options.stuck = true;
    } else {
        return false;
    }
    return true;
}

// A device is complete: its image, kind and identification block are resolved. An expander
// reports its own type in the module reply.
void finishProfile(DeviceProfile& p, Deferred& d) {
    // loadImage runs first because it may supply the kind that the next line copies; the
    // identification block follows. An expander without --module-type reports its --type.
    loadImage(p, d);
    if (d.kind >= 0) p.kind = d.kind;
    setIdentBlock(p, d);
    if (p.expander.address >= 0 && p.moduleType == 0) p.moduleType = p.typeCode;
}

// Every --expander starts a member of the bus; the options after it are its own.
bool takeExpanderOption(Args& a, Options& o, Deferred& d) {
    if (!a.is("--expander")) return false;
    DeviceProfile& p = o.profile;
    const uint32_t address = a.number();
    if (address > 1023) usage("--expander wants an address 0..1023");
    // A previous member is still open, so it is completed with its own deferred values and stored,
    // and both records start afresh. The first --expander needs no such step: options before it
    // belong to the first member.
    if (p.expander.address >= 0) {
        finishProfile(p, d);
        o.bus.push_back(p);
        p = DeviceProfile{};
        d = Deferred{};
    }
    p.expander.address = static_cast<int>(address);
    // These bus defaults are set after the reset, so options that follow this --expander can
    // override them.
    p.entryBauds = {38400};
    p.waitBaud = 38400;
    p.moduleForm = ModuleForm::V;
    return true;
}

// Every option of the device: true when the current argument was one of them.
bool takeOption(Args& a, Options& o, Deferred& d) {
    DeviceProfile& p = o.profile;
    // The first group that accepts the argument ends the chain. This order is also the order of
    // optionNames, and so the order of the help listing.
    return takeLineOption(a, o) || takeChipOption(a, p, d) || takeModuleOption(a, p) || takeEntryOption(a, p) ||
           takeTimingOption(a, p) || takeFaultOption(a, p.faults) || takeCardOption(a, p) ||
           takeModuleEntryOption(a, p, d) || takeKeypadOption(a, p) || takeHidOption(a, o, d) ||
           takeBusOption(a, p) || takeExpanderOption(a, o, d);
}

// "--version" with no value after it asks for the program's version; with one it is the
// device's firmware version.
bool versionRequested(int argc, char** argv) {
    // "--version" as the last argument or followed by another option (for example "--version
    // --port 3") asks for the program version; "--version 1.02" does not.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--version" && (i + 1 == argc || std::string(argv[i + 1]).rfind("--", 0) == 0))
            return true;
    return false;
}

}  // namespace

std::vector<std::string> optionNames() {
    // The probe matches nothing, so takeOption walks every branch once and records each name in
    // chain order. No branch writes to o or d, and both are discarded.
    std::vector<std::string> names;
    Args probe(&names);
    Options o;
    Deferred d;
    takeOption(probe, o, d);
    return names;
}

Options parseCommandLine(int argc, char** argv) {
    // --help and -h are honoured anywhere in argv before any option is checked, so even an invalid
    // line still prints the help.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << helpText();
            std::exit(0);
        }
    }
    if (versionRequested(argc, argv)) {
        std::cout << "isp-devsim " << ISP_VERSION << "\n";
        std::exit(0);
    }
    Options o;
    DeviceProfile& p = o.profile;
    Deferred d;
    Args a(argc, argv);
    // Each argument must be taken by some group. Values are consumed inside the groups, so the
    // loop itself only ever sees option names.
    while (a.next()) {
        if (takeOption(a, o, d)) continue;
        // The unknown-option path exits with isp::kUsageExitStatus, a different status from
        // usage()'s 2.
        std::cerr << isp::UnknownOptionMessage("isp-devsim", a.option()) << "\n";
        std::exit(isp::kUsageExitStatus);
    }
    // The HID type's chip kind is the last fallback: a named kind takes precedence, and with an
    // image, loadImage derives the kind from its length. usbChipKind may itself still be -1.
    if (d.kind < 0 && d.imageFile.empty()) d.kind = d.usbChipKind;
    finishProfile(p, d);
    // The final bus member is stored here; without any --expander, bus stays empty.
    if (p.expander.address >= 0) o.bus.push_back(p);
    if (p.panel.enabled && !d.secureKey) usage("--panel needs --secure-key");
    if (p.card.number >= 0 && p.card.command.empty() && p.card.altCommand.empty())
        usage("--card needs --card-command or --card-alt-command");
    // The port must not be negative, and with --ports-dir it must be at least 1.
    if (o.port < 0 || (!o.portsDir.empty() && o.port == 0)) usage("--ports-dir needs --port N (N >= 1)");
    // The HID module gets the finished profile; with expanders, this is the last member.
    o.hid.isp = p;
    return o;
}

}  // namespace isp::devsim
