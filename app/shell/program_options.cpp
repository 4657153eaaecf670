/*
 * Parses the "--" options of isp against one table that also feeds the help text, leaving every
 * other argument positional, and builds the help, version and start-port messages.
 * ParseProgramOptions keeps only the first error but goes on reading, so all positional arguments
 * are still collected. The caller acts on error, help and version. StartPortProblem reuses
 * ParseCommandLine on the positional arguments to check the port when a mode word is given.
 */
#include "app/shell/program_options.h"

#include "app/shell/command_line.h"

#ifndef ISP_VERSION
// Used when the build defines no ISP_VERSION.
#define ISP_VERSION "0"
#endif

namespace isp {

const std::vector<OptionInfo>& ProgramOptionTable() {
    // An entry with a non-empty value text takes an argument, and the order here is the order the
    // help lists them in.
    static const std::vector<OptionInfo> table = {
        {"--help", "", "print this help and exit"},
        {"--version", "", "print the version and exit"},
        {"--json", "FILE", "write one JSON object per session (result, stages, versions) to FILE; - = stdout"},
        {"--progress-json", "FILE", "write progress as JSON lines to FILE; - = stdout (status lines go to stderr)"},
        {"--trace", "FILE", "write every byte both ways with times, port settings and stages to FILE (secrets redacted)"},
    };
    return table;
}

namespace {

const OptionInfo* FindOption(const std::string& name) {
    for (const auto& o : ProgramOptionTable())
        if (o.name == name) return &o;
    return nullptr;
}

// Each table name needs its own branch here; a name with no branch stores nothing.
void Store(ProgramOptions& po, const std::string& name, const std::string& value) {
    if (name == "--help") po.help = true;
    else if (name == "--version") po.version = true;
    else if (name == "--json") po.jsonFile = value;
    else if (name == "--progress-json") po.progressFile = value;
    else if (name == "--trace") po.traceFile = value;
}

}  // namespace

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
    ProgramOptions po;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything not starting with "--", such as "-3" or "-$10", stays positional, as does every
        // argument after "--".
        if (optionsEnded || a.rfind("--", 0) != 0) {
            po.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // The name ends at the first "=", so "--json=out.json" gives the name "--json" and the
        // value "out.json".
        const auto eq = a.find('=');
        const std::string name = a.substr(0, eq);
        const OptionInfo* o = FindOption(name);
        if (!o) {
            if (po.error.empty()) po.error = UnknownOptionMessage("isp", name);
            continue;
        }
        std::string value;
        if (!o->value.empty()) {
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // Without "=", the next argument is taken as the value whatever it looks like, so
                // "--json --trace" names a file "--trace".
                value = args[++i];
            } else {
                if (po.error.empty()) po.error = "isp: " + name + " needs a " + std::string(o->value);
                continue;
            }
            // An empty value such as "--json=" records an error, but parsing goes on and Store
            // still runs.
            if (value.empty() && po.error.empty()) po.error = "isp: " + name + " needs a " + std::string(o->value);
        } else if (eq != std::string::npos) {
            if (po.error.empty()) po.error = "isp: " + name + " takes no value";
            continue;
        }
        // A repeated option overwrites the value stored before.
        Store(po, name, value);
    }
    // Both outputs may share "-" (stdout), but not one real file.
    if (po.error.empty() && !po.jsonFile.empty() && po.jsonFile == po.progressFile && po.jsonFile != "-")
        po.error = "isp: --json and --progress-json need different files";
    return po;
}

std::string ProgramHelpText() {
    return "Usage: isp [OPTION]... [PORT [MODE]] [SetSN | SetSN=NUMBER]\n"
           "       isp [OPTION]... OVERWRITE\n"
           "\n"
           "Programs the firmware carried in this program file into a device on a serial port\n"
           "(COM<PORT> of the port map) or on USB. Without arguments it waits for the operator.\n"
           "\n"
           "Arguments:\n"
           "  PORT            serial port number 1..256 (decimal, or hexadecimal after $, x or 0x);\n"
           "                  programming starts at once on COM<PORT>\n"
           "  MODE            AUTO, AUTODEFAULT, FULLAUTO or FULLAUTODEFAULT (any case): an unattended\n"
           "                  run; FULL...: end after the session; ...DEFAULT: restore the device's\n"
           "                  default settings after programming. With a MODE, a PORT that is not a\n"
           "                  number 1..256 ends the program at once with status 2.\n"
           "  OVERWRITE       force the device type (service mode only)\n"
           "  SetSN           ask for a new device serial number; SetSN=NUMBER gives it (1..1048575)\n"
           "\n"
           "Options:\n" +
           FormatOptionList(ProgramOptionTable()) +
           "\n"
           "Environment:\n"
           "  ISP_UI=console|window   front end (default: the window when a display is set)\n"
           "  ISP_PORTS_DIR=DIR       the ports are the COM<n> links in DIR\n"
           "  ISP_HID_BUS=PATH        USB devices come from the simulated HID bus at PATH\n"
           "\n"
           "Files:\n"
           "  /etc/isp/isp.conf       system settings (root-owned), e.g. auditLog = PATH\n"
           "  /etc/isp/ports          port map, lines COMn=/dev/...\n"
           "\n"
           "Exit status:\n"
           "  0   nothing was run\n"
           "  1   no firmware package in the program file, or nothing chosen to program\n"
           "  2   the port could not be opened (or no port was given with a MODE)\n"
           "  3   the device did not enter its programming mode\n"
           "  4   ended after identification with an error or refusal\n"
           "  5   the device already holds this firmware; nothing was written\n"
           "  6   the device was programmed\n"
           "  64  the command line cannot be used (unknown option, missing value)\n"
           "  73  a --json or --progress-json file cannot be created\n"
           "The console's last line, RESULT=<r> REGION=<letter or -> EXITCODE=<n>, gives the whole code.\n";
}

std::string ProgramVersionText() { return std::string("isp ") + ISP_VERSION + "\n"; }

std::string StartPortProblem(const std::vector<std::string>& positional) {
    if (positional.size() < 2) return {};
    // No problem is reported when there is no mode word or when the first argument selects a port
    // 1..256.
    if (ParseCommandLine(positional).startPortGiven) return {};
    return "isp: \"" + PrintableArgument(positional[0]) + "\" selects no port (a port is a number 1..256); " +
           "with the mode \"" + PrintableArgument(positional[1]) + "\" nothing is run";
}

}  // namespace isp
