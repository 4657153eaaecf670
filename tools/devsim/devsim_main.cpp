// isp-devsim: the simulated device on a real pseudo-terminal.
//
// The device sits on the master side. It follows the line settings the host gives the slave (read
// through the master with TCGETS2), paces its output at its own rate, and garbles what crosses
// the line at a rate or parity the other end is not set to.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/devsim/device_model.h"

namespace isp::devsim {
namespace {

// Set only by the SIGTERM and SIGINT handler below; the main loop and the blocked-write loop in
// flushOut both stop when it becomes nonzero.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// Microseconds on the steady clock; timer deadlines, output due times, settle deadlines and
// line-check times all use this one clock, so they can be compared directly.
uint64_t monoUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The parsed command line: profile goes to DeviceModel, portsDir and port name the COMn link, and
// pace chooses whether output is released at the line rate or all at once.
struct Options {
    DeviceProfile profile;
    std::string portsDir;
    int port = 0;
    std::string readyFile, logFile, dumpFile;
    bool pace = true;
};

// Every parse error ends here with exit status 2, so helpers that call it on a bad path need no
// return value after the call.
[[noreturn]] void usage(const std::string& msg) {
    std::cerr << "isp-devsim: " << msg << "\n(see tools/devsim/README.md for the options)\n";
    std::exit(2);
}

// Base 0 accepts decimal, 0x hex and leading-0 octal; the whole string must be consumed, so
// "12abc" stops at 2 of 5 characters and is rejected, as is anything above 32 bits.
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

// Only the exact words "yes" and "no" are accepted.
bool yesNo(const std::string& s, const char* what) {
    if (s == "yes") return true;
    if (s == "no") return false;
    usage(std::string(what) + " wants yes or no");
}

// Whitespace anywhere is dropped first, so "0a 1B" gives the bytes 10 and 27; each pair is read
// high nibble first, and an empty string gives an empty vector.
std::vector<uint8_t> hexBytes(const std::string& s, const char* what) {
    std::string h;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) h += c;
    if (h.size() % 2) usage(std::string("odd hex length for ") + what);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < h.size(); i += 2) {
        auto d = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            usage(std::string("bad hex digit for ") + what);
        };
        out.push_back(static_cast<uint8_t>(d(h[i]) << 4 | d(h[i + 1])));
    }
    return out;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) usage("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Options are taken in order, so a repeated option overrides the earlier one. The chip kind, the
// image and the ident block are settled only after the loop, so their order on the line does not
// matter.
Options parse(int argc, char** argv) {
    Options o;
    DeviceProfile& p = o.profile;
    // -1 means no kind given yet; an image length can then still choose one.
    int kind = -1;
    std::string imageFile, version, identHex;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this option's value by advancing i, so the loop does not see
        // it again as an option.
        auto val = [&]() -> std::string {
            if (i + 1 >= args.size()) usage("missing value after " + a);
            return args[++i];
        };
        if (a == "--ports-dir") o.portsDir = val();
        else if (a == "--port") o.port = static_cast<int>(num(val(), "--port"));
        else if (a == "--ready-file") o.readyFile = val();
        else if (a == "--log") o.logFile = val();
        else if (a == "--dump") o.dumpFile = val();
        else if (a == "--pace") o.pace = true;
        else if (a == "--no-pace") o.pace = false;
        else if (a == "--type") p.typeCode = static_cast<uint16_t>(num(val(), "--type"));
        else if (a == "--kind") {
            std::string v = val();
            // "classic" maps to kClassicKind; any other value must be a number that chipKind
            // knows.
            kind = v == "classic" ? kClassicKind : static_cast<int>(num(v, "--kind"));
            if (!chipKind(kind)) usage("unknown chip kind " + v);
        } else if (a == "--n") {
            const ChipKindInfo* k = chipKindForPackageLength(num(val(), "--n"));
            // args[i] is the value here, because val() has already advanced i.
            if (!k) usage("no chip kind has package length " + args[i]);
            kind = k->kind;
        } else if (a == "--image") imageFile = val();
        else if (a == "--ident-hex") identHex = val();
        else if (a == "--version") version = val();
        else if (a == "--chip-id") p.chipId = static_cast<uint16_t>(num(val(), "--chip-id"));
        else if (a == "--module-form") {
            std::string v = val();
            if (v == "Y") p.moduleForm = ModuleForm::Y;
            else if (v == "W") p.moduleForm = ModuleForm::W;
            else if (v == "V") p.moduleForm = ModuleForm::V;
            else if (v == "v") p.moduleForm = ModuleForm::v;
            else if (v == "old") p.moduleForm = ModuleForm::Old;
            else if (v == "none") p.moduleForm = ModuleForm::None;
            else usage("bad --module-form " + v);
        } else if (a == "--module-version") {
            p.moduleVersion = val();
            // Only the shape is checked: four characters with a dot second, as in "1.02".
            if (p.moduleVersion.size() != 4 || p.moduleVersion[1] != '.') usage("--module-version wants d.dd");
        } else if (a == "--module-type") p.moduleType = static_cast<uint16_t>(num(val(), "--module-type"));
        else if (a == "--region") {
            std::string v = val();
            // A letter selects one of these fixed 8-byte patterns; any other value is read as 8
            // raw hex bytes.
            static const std::map<std::string, std::string> letters{{"W", "0100000000000000"},
                                                                    {"B", "FEFF030000000000"},
                                                                    {"G", "0000FCFF07000000"},
                                                                    {"Y", "00000000F8FF7F00"}};
            auto it = letters.find(v);
            auto b = hexBytes(it != letters.end() ? it->second : v, "--region");
            if (b.size() != 8) usage("--region wants 8 bytes");
            std::array<uint8_t, 8> r{};
            std::copy(b.begin(), b.end(), r.begin());
            p.region = r;
        } else if (a == "--entry-baud") {
            // Cleared first so a repeated --entry-baud replaces the list; "9600,19200" gives two
            // rates, and an empty item fails in num and exits.
            p.entryBauds.clear();
            std::stringstream ss(val());
            for (std::string item; std::getline(ss, item, ',');) p.entryBauds.push_back(num(item, "--entry-baud"));
        } else if (a == "--wait-baud") p.waitBaud = num(val(), "--wait-baud");
        else if (a == "--entry-hex") p.entryString = hexBytes(val(), "--entry-hex");
        else if (a == "--entry-word") p.entryWord = static_cast<int32_t>(num(val(), "--entry-word") & 0xFFFF);
        else if (a == "--entry-mode-byte") p.entryModeByte = static_cast<int32_t>(num(val(), "--entry-mode-byte") & 0xFF);
        else if (a == "--require-wakeup") p.requireWakeup = true;
        else if (a == "--key-load") p.requireKeyLoad = yesNo(val(), "--key-load");
        else if (a == "--unlock") p.requireUnlock = yesNo(val(), "--unlock");
        else if (a == "--power-cycle") p.powerCycle = true;
        else if (a == "--power-cycle-delay") p.powerCycleDelayMs = num(val(), "--power-cycle-delay");
        else if (a == "--start") {
            std::string v = val();
            if (v == "app") p.start = StartMode::Application;
            else if (v == "prompt") p.start = StartMode::Prompt;
            else if (v == "isp") p.start = StartMode::Isp;
            else usage("bad --start " + v);
        } else if (a == "--ready-text") p.readyText = val();
        else if (a == "--turnaround-us") p.turnaroundUs = num(val(), "--turnaround-us");
        else if (a == "--write-us") p.writeBlockUs = num(val(), "--write-us");
        else if (a == "--erase-ms") p.eraseMs = num(val(), "--erase-ms");
        else if (a == "--erase-ticks") p.eraseTicks = num(val(), "--erase-ticks");
        else if (a == "--blank-ms") p.blankCheckMs = num(val(), "--blank-ms");
        else if (a == "--silent") p.faults.silent = true;
        else if (a == "--reply-baud") p.faults.replyBaud = num(val(), "--reply-baud");
        else if (a == "--garbage-hex") p.faults.garbage = hexBytes(val(), "--garbage-hex");
        else if (a == "--garbage-every") {
            p.faults.garbageEvery = num(val(), "--garbage-every");
            // Zero is rejected; the count must be at least 1.
            if (p.faults.garbageEvery == 0) usage("--garbage-every wants N >= 1");
        }
        else if (a == "--drop-reply") p.faults.dropReplies.insert(num(val(), "--drop-reply"));
        else if (a == "--corrupt-block") p.faults.corruptBlocks.insert(num(val(), "--corrupt-block"));
        else if (a == "--corrupt-writes") p.faults.corruptAllWrites = true;
        else if (a == "--vanish-after") p.faults.vanishAfterBlocks = num(val(), "--vanish-after");
        else if (a == "--help" || a == "-h") usage("usage");
        else usage("unknown option " + a);
    }
    // The image is decoded after all options; its length n picks the chip kind only when neither
    // --kind nor --n was given.
    if (!imageFile.empty()) {
        std::string err;
        uint32_t n = 0;
        p.image = decodeImageFile(readFile(imageFile), &n, &err);
        if (!err.empty()) usage(imageFile + ": " + err);
        if (kind < 0) {
            const ChipKindInfo* k = chipKindForPackageLength(n);
            if (!k) usage(imageFile + ": its length fits no chip kind; give --kind");
            kind = k->kind;
        }
    }
    // With no kind from any source, the profile keeps its own default.
    if (kind >= 0) p.kind = kind;
    // A full --ident-hex block wins over one built from --version; the block is built after the
    // loop, so --type may come before or after --version.
    if (!identHex.empty()) {
        auto b = hexBytes(identHex, "--ident-hex");
        if (b.size() != 64) usage("--ident-hex wants 64 bytes");
        std::array<uint8_t, 64> blk{};
        std::copy(b.begin(), b.end(), blk.begin());
        p.identBlock = blk;
    } else if (!version.empty()) {
        p.identBlock = makeIdentBlock(p.typeCode, version);
    }
    // With a ports dir the port must be at least 1. A number that turns negative in the cast to
    // int is refused here too.
    if (o.port < 0 || (!o.portsDir.empty() && o.port == 0)) usage("--ports-dir needs --port N (N >= 1)");
    return o;
}

// The device end of a pseudo-terminal.
class PtyDevice : public DeviceTransport {
public:
    // The master is nonblocking and owned by run, which closes it; attach must be called before
    // step, because step reaches the model.
    PtyDevice(int master, bool pace) : master_(master), pace_(pace) {}

    uint64_t nowUs() override { return monoUs(); }
    // Timers are keyed by absolute due time; the multimap keeps timers with equal times in the
    // order they were scheduled.
    void schedule(uint64_t delayUs, std::function<void()> fn) override {
        timers_.emplace(monoUs() + delayUs, std::move(fn));
    }
    // Each byte gets its own due time: 10 bit times without parity, 11 with, so at 9600 N one byte
    // takes 10*1000000/9600 = 1041 us and four bytes finish 4164 us later. txFreeUs_ queues a new
    // send behind the previous one. With pacing off or a zero baud, every byte is due at once.
    void send(const uint8_t* data, size_t n, uint32_t baud, char parity) override {
        if (master_ < 0) return;
        uint64_t per = pace_ && baud ? (parity == 'N' ? 10u : 11u) * 1'000'000ull / baud : 0;
        uint64_t t = std::max(monoUs(), txFreeUs_);
        for (size_t i = 0; i < n; ++i) {
            t += per;
            out_.push_back(Out{data[i], t, baud, parity});
        }
        txFreeUs_ = t;
    }
    void vanish() override { vanished_ = true; }

    void attach(DeviceModel* m) { model_ = m; }
    bool vanished() const { return vanished_; }

    // One pass of the loop: run due timers, move due output, read input, watch the line state.
    void step() {
        // Timers run before output is moved, so a reply a timer queues with no delay can leave in
        // the same pass.
        uint64_t now = monoUs();
        runTimers(now);
        flushOut(now);
        if (vanished_) return;
        pollfd pfd{master_, POLLIN, 0};
        int timeout = nextWaitMs(now);
        // While the slave is closed, the master reports POLLHUP at once, so poll is made
        // non-blocking and the short sleep below keeps the loop from spinning.
        if (hup_) timeout = std::min(timeout, 2);
        int r = ::poll(&pfd, 1, hup_ ? 0 : timeout);
        // Interrupted (a stop signal) or failed: nothing was seen. A quiet poll while the host had
        // the slave closed means it opened it again; an interrupted one means nothing.
        if (r < 0) return;
        bool hupNow = r > 0 && (pfd.revents & POLLHUP);
        // Input is read before the hang-up is handled, so bytes the host wrote just before closing
        // still reach the model as sent at the old setting.
        if (r > 0 && (pfd.revents & POLLIN)) readInput();
        if (hupNow) {
            // The model hears of each close only once, and only if it had been told of the open.
            if (!hup_) {
                hup_ = true;
                if (hostOpen_) {
                    hostOpen_ = false;
                    model_->hostClosed();
                }
            }
            ::usleep(static_cast<useconds_t>(std::min(timeout, 2)) * 1000);
        } else if (hup_) {
            hup_ = false;  // the host opened the slave; give it a moment to set the line
            // watchLine waits for this deadline before it reads the settings, so the open is
            // reported with the rate the host sets right after opening rather than the default
            // one.
            settleUntil_ = monoUs() + 3000;
        }
        watchLine();
    }

private:
    struct Out {
        uint8_t b;
        uint64_t dueUs;
        uint32_t baud;
        char parity;
    };

    // TCGETS2 on the master returns the slave's termios2, whose c_ospeed carries any rate, not
    // only the standard ones; parity is reduced to N, E or O.
    bool readSettings(uint32_t& baud, char& parity) {
        termios2 t{};
        if (::ioctl(master_, TCGETS2, &t) != 0) return false;
        baud = t.c_ospeed;
        parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
        return true;
    }

    // The first successful read after the settle time reports the open; after that, a change of
    // rate or parity is reported as a close followed by an open. While the port is open, the
    // settings are read at most every 5 ms.
    void watchLine() {
        if (hup_ || master_ < 0) return;
        uint64_t now = monoUs();
        if (!hostOpen_ && settleUntil_ && now < settleUntil_) return;
        if (now < nextLineCheckUs_ && hostOpen_) return;
        nextLineCheckUs_ = now + 5000;
        uint32_t b;
        char p;
        if (!readSettings(b, p)) return;
        if (!hostOpen_) {
            hostOpen_ = true;
            settleUntil_ = 0;
            hostBaud_ = b;
            hostParity_ = p;
            model_->hostOpened(b, p);
        } else if (b != hostBaud_ || p != hostParity_) {
            hostBaud_ = b;
            hostParity_ = p;
            model_->hostClosed();
            model_->hostOpened(b, p);
        }
    }

    // Drains the master until read returns 0 or fails, which on a nonblocking master includes when
    // nothing is left.
    void readInput() {
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return;
            if (!hostOpen_) {
                settleUntil_ = 0;
                nextLineCheckUs_ = 0;
            }
            // Bytes written at a new setting: look at the line before handing them over.
            nextLineCheckUs_ = 0;
            // Bytes arriving prove that the host has the slave open, so the settle wait is skipped
            // and the line is checked at once.
            hup_ = false;
            watchLine();
            // Each batch carries the settings just read, so the model can garble input sent at a
            // rate or parity other than its own.
            model_->hostBytes(buf, static_cast<size_t>(n), hostBaud_, hostParity_);
            // After a vanish, the rest of the input is left unread.
            if (vanished_) return;
        }
    }

    // The callback is moved out and erased before it is called, so it can schedule new timers
    // safely; a new timer that is already due runs in the same loop.
    void runTimers(uint64_t now) {
        while (!timers_.empty() && timers_.begin()->first <= now && !vanished_) {
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
    }

    // A due byte goes out intact only if the parity matches and the host rate is within 2% of the
    // device's rate (host*50 between baud*49 and baud*51). With the device at 9600, a host at 9700
    // gives 485000, which lies within 470400..489600; a host at 9800 gives 490000 and gets 0x00.
    // While the host is closed, due bytes are discarded.
    void flushOut(uint64_t now) {
        std::vector<uint8_t> chunk;
        while (!out_.empty() && out_.front().dueUs <= now) {
            const Out& o = out_.front();
            bool match = hostOpen_ && hostParity_ == o.parity && hostBaud_ * 50ull >= o.baud * 49ull &&
                         hostBaud_ * 50ull <= o.baud * 51ull;
            if (hostOpen_) chunk.push_back(match ? o.b : 0x00);  // a framing error reads as 0x00
            out_.pop_front();
        }
        size_t off = 0;
        // A host that does not read fills the pty: wait for room, but never past a stop signal.
        while (off < chunk.size() && !g_stop) {
            ssize_t w = ::write(master_, chunk.data() + off, chunk.size() - off);
            if (w > 0) {
                off += static_cast<size_t>(w);
            } else if (w < 0 && errno == EAGAIN) {
                pollfd pfd{master_, POLLOUT, 0};
                ::poll(&pfd, 1, 10);
            } else {
                break;  // the host went away; the rest is lost, as on a real line
            }
        }
    }

    // Picks the earliest of the 5 ms line check, the next timer, the next output byte and the
    // settle deadline. It rounds up to whole milliseconds so poll never wakes early: 2500 us
    // becomes 3 ms.
    int nextWaitMs(uint64_t now) const {
        uint64_t next = now + 5000;  // look at the line settings every 5 ms
        if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
        if (!out_.empty()) next = std::min(next, out_.front().dueUs);
        if (settleUntil_) next = std::min(next, settleUntil_);
        return next <= now ? 0 : static_cast<int>((next - now + 999) / 1000);
    }

    int master_;
    bool pace_;
    DeviceModel* model_ = nullptr;
    std::multimap<uint64_t, std::function<void()>> timers_;
    // Kept in due order, because each send starts no earlier than txFreeUs_.
    std::deque<Out> out_;
    uint64_t txFreeUs_ = 0;
    // Starts true because no host has the slave open when the loop begins.
    bool hup_ = true;
    bool hostOpen_ = false;
    // Zero means no settle wait is pending.
    uint64_t settleUntil_ = 0;
    uint64_t nextLineCheckUs_ = 0;
    uint32_t hostBaud_ = 0;
    char hostParity_ = 'N';
    bool vanished_ = false;
};

int run(int argc, char** argv) {
    Options o = parse(argc, argv);

    // Nonblocking so that read and write never stall the single loop.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("isp-devsim: pseudo-terminal");
        return 1;
    }
    std::string slave = ::ptsname(master);
    // Open and close the slave once so that the master reports the host's open and close.
    int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (probe >= 0) ::close(probe);

    std::string link;
    if (!o.portsDir.empty()) {
        // Any file already at COMn is removed first so the symlink can take its place.
        link = o.portsDir + "/COM" + std::to_string(o.port);
        ::unlink(link.c_str());
        if (::symlink(slave.c_str(), link.c_str()) != 0) {
            std::perror(("isp-devsim: " + link).c_str());
            return 1;
        }
    }

    std::FILE* logf = nullptr;
    // "-" sends the log to stderr, which is never closed below.
    if (o.logFile == "-") logf = stderr;
    else if (!o.logFile.empty() && !(logf = std::fopen(o.logFile.c_str(), "w"))) {
        std::perror(("isp-devsim: " + o.logFile).c_str());
        return 1;
    }

    // sa_flags stays zero, so there is no SA_RESTART: a signal makes poll fail with EINTR, step
    // returns, and the loop sees g_stop.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Ignored so that a write to a closed pty fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    PtyDevice pty(master, o.pace);
    DeviceModel model(o.profile, pty);
    // Links the transport back to the model it calls: hostBytes, hostOpened and hostClosed.
    pty.attach(&model);
    if (logf) {
        // Each line is flushed so the log is complete even if the process is killed.
        model.setLogSink([logf](const std::string& line) {
            std::fputs(line.c_str(), logf);
            std::fputc('\n', logf);
            std::fflush(logf);
        });
    }

    if (!o.readyFile.empty()) {
        // Written beside the target and renamed, so a watcher never reads a partial path.
        std::string tmp = o.readyFile + ".tmp";
        {
            std::ofstream f(tmp);
            f << slave << "\n";
        }
        std::rename(tmp.c_str(), o.readyFile.c_str());
    } else if (o.portsDir.empty()) {
        // With neither a ready file nor a ports dir, the slave path goes to stdout so the caller
        // can find it.
        std::cout << slave << std::endl;
    }

    while (!g_stop && !pty.vanished()) pty.step();

    ::close(master);
    if (!link.empty()) ::unlink(link.c_str());
    if (!o.dumpFile.empty()) {
        // Written beside and renamed into place: a reader sees the whole memory or none of it.
        const std::string tmp = o.dumpFile + ".tmp";
        bool written = false;
        {
            std::ofstream f(tmp, std::ios::binary);
            // The memory is dumped only after the loop ends, by signal or vanish.
            f.write(reinterpret_cast<const char*>(model.memory().data()),
                    static_cast<std::streamsize>(model.memory().size()));
            f.close();
            // The stream state after close shows whether every byte reached the file.
            written = static_cast<bool>(f);
        }
        // On failure the temporary file is removed and the log closed, and the exit status is 1.
        if (!written || std::rename(tmp.c_str(), o.dumpFile.c_str()) != 0) {
            std::perror(("isp-devsim: " + o.dumpFile).c_str());
            std::remove(tmp.c_str());
            if (logf && logf != stderr) std::fclose(logf);
            return 1;
        }
    }
    if (logf && logf != stderr) std::fclose(logf);
    return 0;
}

}  // namespace
}  // namespace isp::devsim

int main(int argc, char** argv) { return isp::devsim::run(argc, argv); }
