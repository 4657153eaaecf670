// isp-batch: programs several stations at once. One "isp PORT FULLAUTO" process per port, each on
// its own (a failing station cannot stop the others); one live line per station from its JSON
// progress; a summary table at the end. A request to end the batch (Ctrl+C and its kin) asks
// every station to stop the way Stop does, and the summary still comes.
//
// Everything here is the same on every system; starting, watching and stopping the processes is
// behind BatchSystem (station_process.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/option_table.h"
#include "tools/isp-batch/batch.h"
#include "tools/isp-batch/station_process.h"

namespace {

using isp::batch::Station;

const std::vector<isp::OptionInfo>& Options() {
    static const std::string logHelp =
        "keep each station's status lines in DIR/" + isp::batch::StationLogName("<PORT>");
    static const std::vector<isp::OptionInfo> table = {
        {"--program", "FILE", "the updater to run (default: isp beside isp-batch)"},
        {"--mode", "MODE", "FULLAUTO (default) or FULLAUTODEFAULT"},
        {"--log-dir", "DIR", logHelp},
        {"--help", "", "print this help and exit"},
        {"--version", "", "print the version and exit"},
    };
    return table;
}

std::string Help() {
    return "Usage: isp-batch [OPTION]... PORT...\n"
           "\n"
           "Programs the devices on the given serial ports (numbers 1..256, as for isp) at the same\n"
           "time: one isp process per port. Shows one line per station while they run and a summary\n"
           "table at the end. Ctrl+C stops every station the way Stop does; one that is still running\n"
           "five minutes later is ended by force.\n"
           "\n"
           "Options:\n" +
           isp::FormatOptionList(Options()) +
           "\n"
           "Exit status:\n"
           "  0   every station programmed its device or found it up to date (result 6 or 5)\n"
           "  1   at least one station failed\n"
           "  64  unknown option or unusable argument\n"
           "  130 stopped (" + isp::batch::StopRequestNames() + ")\n";
}

bool PortNumber(const std::string& s) {
    if (s.empty() || s.size() > 3 || s[0] == '0') return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    const int v = std::atoi(s.c_str());
    return v >= 1 && v <= 256;
}

class Screen {
public:
    explicit Screen(isp::IConsoleIo& out) : out_(out), tty_(out.outIsTerminal()) {}
    void draw(const std::vector<Station>& stations, std::vector<std::string>& shown) {
        if (tty_) {
            std::string out;
            if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
            for (const Station& s : stations) out += "\r\x1b[2K" + isp::batch::StatusLine(s) + "\n";
            drawn_ = stations.size();
            out_.write(out);
        } else {
            // Not a terminal: a line when a station's stage or result changes, and every 25 %.
            for (size_t i = 0; i < stations.size(); ++i) {
                const Station& s = stations[i];
                const std::string key = s.finished ? "end" : s.stage + "/" + std::to_string(s.percent < 0 ? -1 : s.percent / 25);
                if (key == shown[i]) continue;
                shown[i] = key;
                out_.write(isp::batch::StatusLine(s) + "\n");
            }
        }
    }

    // Something else was written below the lines: the next draw starts afresh under it.
    void restart() { drawn_ = 0; }

private:
    isp::IConsoleIo& out_;
    bool tty_;
    size_t drawn_ = 0;
};

// A station still running this long after the batch was asked to stop is ended by force.
constexpr uint32_t kStopLimitMs = 5 * 60 * 1000;

struct BatchArguments {
    std::string program;  // empty: the updater beside isp-batch
    std::string mode = "FULLAUTO";
    std::string logDir;
    std::vector<std::string> ports;
};

// The command line; an exit status when the program ends here (help, version, usage error).
std::optional<int> ParseArguments(const std::vector<std::string>& args, BatchArguments& a) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.rfind("-", 0) != 0) {
            if (!PortNumber(arg)) {
                std::fprintf(stderr, "isp-batch: \"%s\" is not a port number 1..256\n", isp::PrintableArgument(arg).c_str());
                return isp::kUsageExitStatus;
            }
            for (const auto& p : a.ports)
                if (p == arg) {
                    std::fprintf(stderr, "isp-batch: port %s is given twice\n", arg.c_str());
                    return isp::kUsageExitStatus;
                }
            a.ports.push_back(arg);
            continue;
        }
        if (arg == "--help") {
            std::fputs(Help().c_str(), stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("isp-batch %s\n", ISP_VERSION);
            return 0;
        }
        if (arg != "--program" && arg != "--mode" && arg != "--log-dir") {
            std::fprintf(stderr, "%s\n", isp::UnknownOptionMessage("isp-batch", arg).c_str());
            return isp::kUsageExitStatus;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "isp-batch: %s needs a value\n", arg.c_str());
            return isp::kUsageExitStatus;
        }
        const std::string& v = args[++i];
        if (arg == "--program") {
            a.program = v;
        } else if (arg == "--log-dir") {
            a.logDir = v;
        } else {
            std::string upper;
            for (char c : v) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            if (upper != "FULLAUTO" && upper != "FULLAUTODEFAULT") {
                std::fprintf(stderr, "isp-batch: --mode wants FULLAUTO or FULLAUTODEFAULT\n");
                return isp::kUsageExitStatus;
            }
            a.mode = upper;
        }
    }
    if (a.ports.empty()) {
        std::fprintf(stderr, "isp-batch: no port given (isp-batch --help shows the usage)\n");
        return isp::kUsageExitStatus;
    }
    return std::nullopt;
}

std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// One batch: the stations' processes from start to summary, in the stages of Run().
class BatchRun {
public:
    BatchRun(const BatchArguments& a, isp::batch::BatchSystem& sys)
        : a_(a), sys_(sys), loop_(sys.loop()), n_(a.ports.size()), stations_(n_), logs_(n_), procs_(n_),
          screen_(sys.out()), shown_(n_) {}

    int Run() {
        const std::string program = a_.program.empty() ? sys_.defaultProgram() : a_.program;
        std::string why;
        if (!sys_.canRun(program, why)) {
            std::fprintf(stderr, "isp-batch: cannot run %s: %s\n", isp::PrintableArgument(program).c_str(),
                         why.c_str());
            return isp::kUsageExitStatus;
        }
        sys_.stops().watch([this] { StopRequested(); });
        StartStations(program);
        OpenLogs();
        WaitForStations();
        sys_.stops().unwatch();
        if (killTimer_ >= 0) loop_.removeTimer(killTimer_);
        WriteSummary();
        sys_.stops().finished();
        return ExitStatus();
    }

private:
    // A request to end the batch: every station is asked to stop; those still running after
    // kStopLimitMs are ended by force.
    void StopRequested() {
        if (stopRequested_) return;
        stopRequested_ = true;
        bool unreached = false;
        for (size_t i = 0; i < n_; ++i)
            if (procs_[i] && !stations_[i].finished && !procs_[i]->askToStop()) unreached = true;
        if (unreached) {
            std::fprintf(stderr, "isp-batch: Stop could not be sent to every station; those finish on their own or are "
                                 "ended after five minutes\n");
            screen_.restart();
        }
        killTimer_ = loop_.addTimer(kStopLimitMs, [this] {
            for (size_t i = 0; i < n_; ++i)
                if (procs_[i] && !stations_[i].finished) procs_[i]->kill();
            loop_.removeTimer(killTimer_);
            killTimer_ = -1;
        });
    }

    // One process per port; a station that cannot start is finished with the reason.
    void StartStations(const std::string& program) {
        for (size_t i = 0; i < n_; ++i) {
            Station& st = stations_[i];
            st.port = a_.ports[i];
            std::string why;
            const isp::batch::StationCommand command{
                program, {st.port, a_.mode, "--progress-json", "-"}, {{"ISP_UI", "console"}}};
            procs_[i] = sys_.start(command, OutputOf(i), why);
            if (procs_[i]) {
                ++running_;
            } else {
                st.finished = true;
                st.lastMessage = "could not start: " + why;
            }
        }
    }

    // Where station i's output goes: progress lines into its status, other lines into its log.
    isp::batch::StationOutput OutputOf(size_t i) {
        isp::batch::StationOutput output;
        output.onOutLine = [this, i](const std::string& line) {
            isp::batch::ApplyProgressLine(stations_[i], line);
            changed_ = true;
        };
        output.onErrLine = [this, i](const std::string& line) {
            if (logs_[i].is_open()) logs_[i] << line << '\n' << std::flush;
            if (!line.empty() && line.rfind("RESULT=", 0) != 0) stations_[i].lastMessage = line;
        };
        output.onEnd = [this, i](isp::batch::ProcessEnd end) {
            isp::batch::ApplyExit(stations_[i], end);
            if (logs_[i].is_open()) logs_[i].close();
            --running_;
            changed_ = true;
        };
        return output;
    }

    // The logs are opened once every station runs, so that no station inherits another's log;
    // nothing is read before the loop runs.
    void OpenLogs() {
        for (size_t i = 0; i < n_ && !a_.logDir.empty(); ++i) {
            if (!procs_[i]) continue;
            const std::filesystem::path file =
                PathOf(a_.logDir) / PathOf(isp::batch::StationLogName(stations_[i].port));
            logs_[i].open(file, std::ios::binary | std::ios::trunc);
            if (!logs_[i]) {
                const std::u8string name = file.u8string();
                std::fprintf(stderr, "isp-batch: cannot write %s: the status lines of COM%s are not kept\n",
                             isp::PrintableArgument(std::string(name.begin(), name.end())).c_str(),
                             stations_[i].port.c_str());
            }
        }
    }

    void WaitForStations() {
        while (running_ > 0) {
            if (changed_) screen_.draw(stations_, shown_);
            changed_ = false;
            loop_.pump(60'000);
        }
        screen_.draw(stations_, shown_);
    }

    void WriteSummary() {
        std::string summary = "\n" + isp::batch::SummaryTable(stations_);
        for (const Station& s : stations_)
            if (!isp::batch::Succeeded(s) && !s.lastMessage.empty())
                summary += "COM" + s.port + ": " + s.lastMessage + "\n";
        sys_.out().write(summary);
    }

    int ExitStatus() const {
        if (stopRequested_) return 130;
        for (const Station& s : stations_)
            if (!isp::batch::Succeeded(s)) return 1;
        return 0;
    }

    const BatchArguments& a_;
    isp::batch::BatchSystem& sys_;
    isp::IEventLoop& loop_;
    const size_t n_;
    std::vector<Station> stations_;
    std::vector<std::ofstream> logs_;
    std::vector<std::unique_ptr<isp::batch::StationProcess>> procs_;  // after what its output touches
    size_t running_ = 0;
    bool changed_ = true;
    bool stopRequested_ = false;
    int killTimer_ = -1;
    Screen screen_;
    std::vector<std::string> shown_;
};

}  // namespace

int main(int argc, char** argv) {
    BatchArguments a;
    if (const std::optional<int> status = ParseArguments(isp::batch::ProgramArguments(argc, argv), a)) return *status;
    const std::unique_ptr<isp::batch::BatchSystem> sys = isp::batch::MakeBatchSystem();
    return BatchRun(a, *sys).Run();
}

