// The help text of isp-devsim. The list of options comes from the parser (optionNames), so an
// option added there is listed even before it is described here.
#include <map>
#include <string>

#include "platform/option_table.h"
#include "tools/devsim/hid/usb_types.h"
#include "tools/devsim/pty/command_line.h"

namespace isp::devsim {
namespace {

// The placeholder printed after an option, empty for flags, and its one-line description. help is
// a std::string because some descriptions are built at run time, such as --hid-type's list of USB
// types from usbTypeList().
struct OptionDoc {
    const char* value;
    std::string help;
};

// Built once, on the first call, and kept for the life of the process. A key must match the name
// the parser asks about exactly, or that option falls back to the README pointer in helpText.
// Entries whose names the parser never asks about are never shown.
const std::map<std::string, OptionDoc>& optionDocs() {
    static const std::map<std::string, OptionDoc> docs = {
        {"--ports-dir", {"DIR", "create DIR/COM<N> -> the pty slave (needs --port)"}},
        {"--port", {"N", "the port number N of --ports-dir"}},
        {"--ready-file", {"FILE", "written (slave path + newline) once the device listens"}},
        {"--log", {"FILE", "every decoded command, one line each (- = stderr)"}},
        {"--dump", {"FILE", "memory image written at exit"}},
        {"--pace", {"", "pace the line both ways at its rate (default)"}},
        {"--no-pace", {"", "hand everything over at once"}},
        {"--type", {"N", "device type code"}},
        {"--kind", {"K|classic", "chip kind"}},
        {"--n", {"N", "chip kind by package length"}},
        {"--image", {"FILE", "memory preload (plain image or a package file)"}},
        {"--ident-hex", {"HEX", "identification block (64 bytes)"}},
        {"--version", {"d.dd", "firmware version of a synthesised identification block; alone: program version"}},
        {"--chip-id", {"0xHHLL", "chip ID"}},
        {"--module-form", {"Y|W|V|v|old|none", "ISP module identification form"}},
        {"--module-version", {"d.dd", "ISP module version"}},
        {"--module-type", {"N", "ISP module type"}},
        {"--region", {"HEX16|W|B|G|Y", "region bytes or letter"}},
        {"--key-load", {"yes|no", "require the key load (overrides the kind's rule)"}},
        {"--unlock", {"yes|no", "require the unlock (overrides the kind's rule)"}},
        {"--entry-baud", {"R[,R..]", "rates the entry string is heard at"}},
        {"--wait-baud", {"R", "rate of the wait for the entry"}},
        {"--entry-hex", {"HEX", "entry string"}},
        {"--entry-word", {"0xHHLL", "entry word"}},
        {"--entry-mode-byte", {"N", "entry mode byte"}},
        {"--require-wakeup", {"", "require the wake-up before the entry"}},
        {"--power-cycle", {"", "enter ISP mode on power-on"}},
        {"--power-cycle-delay", {"MS", "delay of the power-on entry"}},
        {"--start", {"app|prompt|isp", "state at start"}},
        {"--ready-text", {"TEXT", "ready text"}},
        {"--turnaround-us", {"U", "reply turnaround"}},
        {"--write-us", {"U", "time per written block"}},
        {"--erase-ms", {"M", "erase time"}},
        {"--erase-ticks", {"T", "progress ticks while erasing"}},
        {"--blank-ms", {"M", "blank-check time"}},
        {"--silent", {"", "never answer"}},
        {"--reply-baud", {"R", "answer at another rate"}},
        {"--garbage-hex", {"HEX", "noise before replies"}},
        {"--garbage-every", {"N", "noise before every N-th reply only"}},
        {"--drop-reply", {"N", "drop reply N (repeatable)"}},
        {"--corrupt-block", {"B", "corrupt block B when written (repeatable)"}},
        {"--corrupt-writes", {"", "corrupt every write"}},
        {"--vanish-after", {"K", "vanish after K written blocks"}},
        {"--card", {"N", "receiver card number 0..15"}},
        {"--card-command", {"HEX", "card entry command"}},
        {"--card-reply", {"HEX", "card entry reply"}},
        {"--card-alt-command", {"HEX", "alternative card command"}},
        {"--card-alt-reply", {"HEX", "alternative card reply"}},
        {"--card-final-baud", {"R", "rate after the card entry"}},
        {"--card-garbage", {"0xNN", "garbage byte of the card"}},
        {"--start-text", {"HEX", "module start text"}},
        {"--start-attempt", {"BAUD,N|E|O,WORD", "the start-text attempt the module hears"}},
        {"--fixed-word-text", {"HEX", "fixed-word entry text"}},
        {"--module-string", {"HEX", "module string"}},
        {"--module-string-baud", {"R", "rate of the module string"}},
        {"--module-string-prompt", {"", "module string without handshake"}},
        {"--handshake", {"BAUD", "handshake rate"}},
        {"--handshake-reply", {"HEX", "handshake reply (8 bytes)"}},
        {"--fixed-handshake", {"", "fixed handshake"}},
        {"--panel", {"", "panel with secure messages (needs --secure-key)"}},
        {"--secure-key", {"HEX", "key of the secure messages (16 bytes)"}},
        {"--panel-reply", {"HEX", "panel reply text"}},
        {"--second-pass", {"rdy|run", "second-pass finish sign"}},
        {"--finish-ms", {"MS", "second-pass finish time"}},
        {"--serial-number", {"N", "serial number the application holds (answers #? and #!)"}},
        {"--trigger", {"HEX,BAUD,THEN[,BAUD]", "bytes that start the entry; THEN prompt|prompt-when-there|handshake|ready|reenumerate (repeatable)"}},
        {"--keypad-challenge", {"START,ADDEND", "send the ISP challenge and check the keyed response"}},
        {"--keypad-challenge-prefix", {"HEX", "the response comes as module frames with this prefix"}},
        {"--reenumerate", {"GONE_MS,BACK_MS", "the USB-serial port goes away and comes back (BACK_MS 0: never)"}},
        {"--entry-question", {"HEX", "question the module asks at its entry"}},
        {"--entry-answer", {"HEX", "answer the module expects"}},
        {"--entry-check-byte", {"", "the answer carries a check byte"}},
        {"--wrapped", {"", "the host's bytes come in wrapped frames"}},
        {"--hid-bus", {"ADDR", "serve the simulated HID bus: a Unix socket path, or tcp:127.0.0.1:PORT / tcp:[::1]:PORT (port 0: a free one, announced)"}},
        {"--hid-type", {"T", "USB module type: " + usbTypeList()}},
        {"--hid-serial", {"S", "USB serial number"}},
        {"--hid-product", {"TEXT", "USB product string"}},
        {"--hid-request-hex", {"HEX", "module request the USB module expects"}},
        {"--hid-start-hex", {"HEX", "network module's start command"}},
        {"--hid-back-ms", {"MS", "time off the bus during a restart"}},
        {"--hid-finish-ms", {"MS", "time to finish by itself"}},
        {"--hid-back-serial", {"S", "comes back from its restarts as another unit"}},
        {"--hid-pull-after", {"N", "pulled out for good after N reports"}},
        {"--expander", {"ADDRESS", "start a bus member at this address (0..1023); the options after it are its own"}},
        {"--late-isp", {"", "the expander misses the broadcast ISP start"}},
        {"--option-bytes", {"HEX", "option or lock bytes (1..7)"}},
        {"--option-protection", {"0xNN", "protection byte of the option area"}},
        {"--options-stuck", {"", "option writes and lifts change nothing"}},
    };
    return docs;
}

}  // namespace

// The listing order comes from optionNames, the order of the parser's chain, not from this map's
// sorted keys. Each name gets its documented placeholder and description. A name without an entry
// is still listed, with "..." and a pointer to the README, so the listing never drops an option
// the parser accepts.
std::string helpText() {
    // The table refers to these names: they live as long as the table.
    const std::vector<std::string> names = optionNames();
    std::vector<OptionInfo> table;
    for (const std::string& name : names) {
        // For a documented name, the table row uses the map's own key string, which lives as long
        // as the static map.
        auto it = optionDocs().find(name);
        if (it != optionDocs().end()) table.push_back({it->first, it->second.value, it->second.help});
        else table.push_back({name, "...", "(tools/devsim/README.md)"});
    }
    // --help is handled before option parsing and belongs to none of the take functions, so it is
    // added here by hand, at the end.
    table.push_back({"--help", "", "print this help and exit"});
    // Status 2 is the code usage() exits with for an unusable value, and 0 is also the status
    // --help and a bare --version exit with after printing.
    return "Usage: isp-devsim [OPTION]...\n"
           "\n"
           "Plays a device on a pseudo-terminal until SIGTERM or SIGINT, then writes its memory dump.\n"
           "\n"
           "Options:\n" +
           FormatOptionList(table) +
           "\n"
           "Exit status:\n"
           "  0   stopped by a signal, dump written\n"
           "  1   the pseudo-terminal, the port link, the log or the dump could not be made\n"
           "  2   an option has an unusable value\n"
           "  64  unknown option\n";
}

}  // namespace isp::devsim
