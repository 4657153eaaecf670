/*
 * Lists serial ports for a menu and runs one open port with buffered input and output. AMinit
 * sorts the port names and builds the menu captions with digit accelerators. PortClick sets
 * PortName, which RSinit then opens. RSread refills a local buffer from the port, and RSadd
 * collects bytes until RSflush writes them. A port that reports itself lost is closed through
 * RScheckLost, which tells the owner through onLost.
 */
#include "components/tamrs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace isp {
namespace {

// The whole text as a decimal integer with an optional sign; false otherwise (or on overflow).
bool ReadInt(const std::string& s, long long& out) {
    // A sign alone or an empty string is rejected.
    if (s.empty()) return false;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        // A value above 10^11 is rejected before the next digit is added, which keeps v far inside
        // the long long range.
        if (v > 100'000'000'000LL) return false;
        v = v * 10 + (s[i] - '0');
    }
    out = s[0] == '-' ? -v : v;
    return true;
}

std::string StripCom(const std::string& s) { return s.rfind("COM", 0) == 0 ? s.substr(3) : s; }

// The pair (a, b) is out of order: numeric remainders compared as numbers, otherwise the full
// names in ordinal order.
bool OutOfOrder(const std::string& a, const std::string& b) {
    // "COM9" and "COM10" compare as 9 and 10, so COM9 comes first, whereas text order would put
    // "COM10" first.
    long long na = 0, nb = 0;
    if (ReadInt(StripCom(a), na) && ReadInt(StripCom(b), nb)) return na > nb;
    return a > b;
}

}  // namespace

void TAMRS::AMinit(bool accelerators) {
    RSdone();
    PortName.clear();
    std::vector<std::string> names = system_.listPorts();
    // Why there is no port, once per distinct reason.
    const std::string warning = system_.listWarning();
    // A warning is reported only when it differs from the last one, so repeated refreshes do not
    // report it again.
    if (!warning.empty() && warning != warned_ && onWriteError) onWriteError(warning);
    warned_ = warning;
    // Exchange sort over adjacent pairs; the number of passes is bounded because the comparison
    // mixes numeric and text order.
    for (size_t pass = 0; pass + 1 < names.size(); ++pass) {
        bool swapped = false;
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            if (OutOfOrder(names[i], names[i + 1])) {
                std::swap(names[i], names[i + 1]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
    if (names.size() > kMaxPorts) names.resize(kMaxPorts);
    Ports = names;
    Captions.clear();
    // Entry 0 is always the "none" choice, so captions and Enabled are one longer than Ports.
    Captions.push_back(accelerators ? "&none" : "non&e");
    std::string pool = "1234567890";
    for (const auto& name : Ports) {
        std::string cap = name;
        if (accelerators) {
            // Each port is given the first unused digit that appears in its name, and that digit
            // is then taken from the pool. After "COM1" takes 1, "COM10" gets "COM1&0".
            for (size_t k = 0; k < pool.size(); ++k) {
                size_t at = cap.find(pool[k]);
                if (at == std::string::npos) continue;
                cap.insert(at, "&");
                pool.erase(k, 1);
                break;
            }
        }
        Captions.push_back(cap);
    }
    Enabled.assign(Captions.size(), true);
    // Selects the "none" entry, while PortName stays empty.
    Checked = 0;
}

bool TAMRS::PortExists(const std::string& name) { return system_.portExists(name); }

void TAMRS::CheckAvail(bool all) {
    // Entry 0 is the "none" choice and is never disabled.
    Enabled.assign(Ports.size() + 1, true);
    if (all) return;
    for (size_t i = 0; i < Ports.size(); ++i) {
        // Probes at divisor 1, which is 115200 baud. The pauses let the system handle events while
        // each port closes.
        Enabled[i + 1] = RSopen(Ports[i], 1, 'N');
        RSpause();
        RSdone();
        RSpause();
    }
    if (!Ports.empty()) {
        RSdone();
        RSpause();
    }
}

void TAMRS::PortClick(int index) {
    Checked = index;
    // Index 0, or any index outside the list, leaves no port selected.
    if (index > 0 && static_cast<size_t>(index) <= Ports.size())
        PortName = Ports[static_cast<size_t>(index) - 1];
    else
        PortName.clear();
    if (OnClick) OnClick();
}

bool TAMRS::RSopen(const std::string& name, uint16_t divisor, char parity) {
    RSdone();
    openError_.clear();
    if (divisor == 0 || name.empty()) return false;
    // A lowercase parity letter is made uppercase, and anything other than E or O means no parity.
    char p = static_cast<char>(parity >= 'a' && parity <= 'z' ? parity - 32 : parity);
    if (p != 'E' && p != 'O') p = 'N';
    // With divisor 12 this gives 9600 baud.
    uint32_t baud = 115200u / divisor;
    auto port = system_.createPort();
    if (!port) return false;
    if (!port->open(name, baud, p)) {
        openError_ = port->lastError();
        return false;
    }
    port_ = std::move(port);
    openName_ = name;
    baud_ = baud;
    parity_ = p;
    inPos_ = inLen_ = 0;
    // A freshly opened port starts with both lines low. Only RSinit raises them, so the probe
    // never does.
    port_->setDTR(false);
    port_->setRTS(false);
    return true;
}

bool TAMRS::RSinit(uint16_t divisor, char parity) {
    // Bytes still buffered from an earlier session are dropped before anything else, even when the
    // open then fails.
    outCount_ = 0;
    if (PortName.empty()) return false;
    if (!RSopen(PortName, divisor, parity)) return false;
    // Once per port: the sessions reopen it at every rate change, the port probe never gets here.
    std::string note = port_->note();
    if (!note.empty() && noted_.insert(PortName).second && onWriteError) onWriteError(note);
    RSsetDTR();
    RSsetRTS();
    return true;
}

void TAMRS::RSdone() {
    if (port_) port_->close();
    port_.reset();
    inPos_ = inLen_ = 0;
}

bool TAMRS::RSread(uint8_t& b) {
    if (!isOpen()) return false;
    // The local buffer is refilled only when it is empty. A read of zero bytes is the cue to check
    // whether the port was lost.
    if (inPos_ >= inLen_) {
        inPos_ = 0;
        inLen_ = port_->read(inBuf_, sizeof inBuf_);
        if (inLen_ == 0) {
            RScheckLost();
            return false;
        }
    }
    b = inBuf_[inPos_++];
    return true;
}

bool TAMRS::RScheckLost() {
    if (!port_ || !port_->lost()) return false;
    const std::string reason = port_->lastError();
    // Copied before RSdone closes the port, so the callback still gets the name and the reason.
    const std::string name = openName_;
    RSdone();
    if (onLost) onLost(name, reason);
    return true;
}

size_t TAMRS::RSqueued() {
    if (!isOpen()) return 0;
    // Counts bytes already read but not yet taken, plus the bytes the port still holds.
    return (inLen_ - inPos_) + port_->available();
}

void TAMRS::RSadd(const uint8_t* data, size_t n) {
    if (!isOpen() || n == 0) return;
    for (size_t i = 0; i < n; ++i) {
        if (outCount_ >= kOutBufSize) RSflush();
        // A flush can find the port lost and close it. The rest of the data is then dropped.
        if (!isOpen()) return;
        outBuf_[outCount_++] = data[i];
    }
}

void TAMRS::RSflush() {
    if (!isOpen() || outCount_ == 0) return;
    bool ok = port_->write(outBuf_, outCount_);
    // Reset even when the write fails, so failed bytes are not sent again.
    outCount_ = 0;
    if (!ok && RScheckLost()) return;
    if (!ok && onWriteError) {
        std::string text = port_->lastError();
        uint32_t code = port_->lastErrorCode();
        char hex[16];
        // The code is given in hex: 31 appears as "1f".
        std::snprintf(hex, sizeof hex, "%x", code);
        onWriteError("WRITE ERROR: " + (text.empty() ? std::string("write failed") : text) + " (" +
                     hex + ")");
    }
}

void TAMRS::RSclear(uint16_t ms) {
    bool saved = waitFlag ? *waitFlag : false;
    if (waitFlag) *waitFlag = true;
    // Kept to 16 bits, so the wrapped subtraction still gives the elapsed time. A start of 65530
    // and a now of 94 give 100. ms can therefore be at most 65535.
    uint16_t start = static_cast<uint16_t>(loop_.nowMs() & 0xFFFF);
    for (;;) {
        bool any = false;
        uint8_t b;
        while (RSread(b)) any = true;
        uint16_t elapsed = static_cast<uint16_t>((loop_.nowMs() & 0xFFFF) - start);
        if (elapsed >= ms) break;
        // The event loop runs only when nothing arrived, and waits at most the time left.
        if (!any) loop_.pump(static_cast<uint32_t>(ms - elapsed));
    }
    // Whatever arrived during the last pass goes too.
    uint8_t b;
    while (RSread(b)) {
    }
    // The caller's wait flag is put back only after the final drain.
    if (waitFlag) *waitFlag = saved;
}

bool TAMRS::RSgetCTS() { return isOpen() && port_->getCTS(); }
void TAMRS::RSsetDTR() { if (isOpen()) port_->setDTR(true); }
void TAMRS::RSclrDTR() { if (isOpen()) port_->setDTR(false); }
void TAMRS::RSsetRTS() { if (isOpen()) port_->setRTS(true); }
void TAMRS::RSclrRTS() { if (isOpen()) port_->setRTS(false); }

void TAMRS::RSpause() {
    // Three cycles of event handling and an 8 ms sleep, about 24 ms in all.
    for (int i = 0; i < 3; ++i) {
        loop_.pump(0);
        loop_.sleepMs(8);
    }
    loop_.pump(0);
}

}  // namespace isp
