/*
 * Simulates serial lines on the virtual loop with byte timing: each SimLine keeps, per direction,
 * the time in nanoseconds when the line is next free, so bytes written back to back are scheduled
 * one byte time apart and delivered by loop.at() calls. Host bytes reach the attached device's
 * hostByte(); device bytes land in the line's rx queue, which SimSerialPort reads. SimSerialSystem
 * owns the lines by name, and removing a port only marks it vanished. Devices and lines point at
 * each other, and attach() keeps both sides in step.
 */
#include "platform/sim/sim_serial.h"

#include <algorithm>

namespace isp::sim {

SimSerialDevice::~SimSerialDevice() {
    // Detaching edits lines_, so work on a copy.
    const std::vector<SimLine*> lines = lines_;
    // Clearing each line's device pointer stops bytes still scheduled from reaching this device.
    for (SimLine* l : lines) l->attach(nullptr);
}

void SimLine::attach(SimSerialDevice* device) {
    if (device_ == device) return;
    if (device_) {
        auto& ls = device_->lines_;
        // The line leaves its old device's list before joining the new one, so it is on at most
        // one list.
        ls.erase(std::remove(ls.begin(), ls.end(), this), ls.end());
    }
    device_ = device;
    if (device_) device_->lines_.push_back(this);
}

void SimLine::hostWrite(const uint8_t* data, size_t n) {
    uint64_t per = byteTimeNs(hostBaud, hostParity);
    if (keepHostLog) hostLog.insert(hostLog.end(), data, data + n);
    for (size_t i = 0; i < n; ++i) {
        // A byte starts when the line is free or now, whichever is later: three bytes written at
        // time t with byte time p start at t, t + p and t + 2p.
        uint64_t start = std::max(txFreeNs_, loop_.nowUs() * 1000);
        txFreeNs_ = start + per;
        if (wireTap) wireTap(true, start, txFreeNs_);
        uint8_t b = data[i];
        // Delivery is rounded up to the next whole microsecond, so a byte never arrives before its
        // last bit.
        loop_.at((txFreeNs_ + 999) / 1000, [this, b] {
            ++bytesToDevice;
            if (device_) device_->hostByte(b);
        });
    }
}

void SimLine::deviceSend(const uint8_t* data, size_t n, uint32_t deviceBaud, char deviceParity) {
    uint64_t per = byteTimeNs(deviceBaud, deviceParity);
    for (size_t i = 0; i < n; ++i) {
        uint64_t start = std::max(rxFreeNs_, loop_.nowUs() * 1000);
        rxFreeNs_ = start + per;
        if (wireTap) wireTap(false, start, rxFreeNs_);
        uint8_t b = data[i];
        loop_.at((rxFreeNs_ + 999) / 1000, [this, b, deviceBaud, deviceParity] {
            // Bytes arriving while the host port is closed, or after the port vanished, are
            // dropped although they took line time.
            if (!hostOpen || vanished) return;
            ++bytesToHost;
            // Settings are compared at arrival, so a host that reopens at another rate while bytes
            // are in transit reads zeros.
            if (hostBaud != deviceBaud || hostParity != deviceParity) {
                rx.push_back(0x00);  // a framing error reads as a zero byte
            } else {
                rx.push_back(b);
            }
        });
    }
}

bool SimSerialPort::open(const std::string& name, uint32_t baud, char parity) {
    close();
    SimLine* l = sys_.line(name);
    // A refused open, an open that vanished or a port already open report "port busy"; only an
    // unknown name gives "no such port".
    if (!l || l->failOpen || l->vanished || l->hostOpen) {
        error_ = l ? "port busy" : "no such port";
        return false;
    }
    line_ = l;
    l->hostOpen = true;
    l->hostBaud = baud;
    l->hostParity = parity;
    // Bytes received before this open are not read.
    l->rx.clear();
    if (l->device()) l->device()->hostOpened(baud, parity);
    return true;
}

void SimSerialPort::close() {
    if (!line_) return;
    // Like a tty, closing waits until the bytes already written have left the line.
    const uint64_t done = line_->hostTxDoneUs();
    VirtualLoop& loop = sys_.loop();
    // Last byte done at 5200 us with now at 3000 us: sleeps (2200 + 999) / 1000 = 3 ms.
    if (done > loop.nowUs()) loop.sleepMs(static_cast<uint32_t>((done - loop.nowUs() + 999) / 1000));
    line_->hostOpen = false;
    line_->rx.clear();
    if (line_->device()) line_->device()->hostClosed();
    line_ = nullptr;
}

size_t SimSerialPort::available() {
    // A vanished line reads as empty even though its rx queue is kept.
    if (!line_ || line_->vanished) return 0;
    return line_->rx.size();
}

size_t SimSerialPort::read(uint8_t* buf, size_t max) {
    if (!line_ || line_->vanished) return 0;
    size_t n = std::min(max, line_->rx.size());
    for (size_t i = 0; i < n; ++i) {
        buf[i] = line_->rx.front();
        line_->rx.pop_front();
    }
    return n;
}

bool SimSerialPort::write(const uint8_t* data, size_t n) {
    if (!line_ || line_->vanished) {
        error_ = "port gone";
        return false;
    }
    line_->hostWrite(data, n);
    return true;
}

void SimSerialPort::setDTR(bool on) {
    if (!line_) return;
    line_->dtr = on;
    // The device is told both lines at each change.
    if (line_->device()) line_->device()->modemLines(line_->dtr, line_->rts);
}

void SimSerialPort::setRTS(bool on) {
    if (!line_) return;
    line_->rts = on;
    if (line_->device()) line_->device()->modemLines(line_->dtr, line_->rts);
}

SimLine& SimSerialSystem::addPort(const std::string& name, SimSerialDevice* device) {
    auto& slot = lines_[name];
    // An existing line is reused and made visible again.
    if (!slot) slot = std::make_unique<SimLine>(loop_, name);
    slot->vanished = false;
    slot->attach(device);
    return *slot;
}

void SimSerialSystem::removePort(const std::string& name) {
    auto it = lines_.find(name);
    // The line object stays, so ports and scheduled calls still point at it; it only disappears
    // from listPorts and portExists, and reads and writes on it then fail.
    if (it != lines_.end()) it->second->vanished = true;
}

SimLine* SimSerialSystem::line(const std::string& name) {
    auto it = lines_.find(name);
    return it == lines_.end() ? nullptr : it->second.get();
}

std::vector<std::string> SimSerialSystem::listPorts() {
    std::vector<std::string> out;
    for (auto& [name, l] : lines_)
        if (!l->vanished) out.push_back(name);
    return out;
}

bool SimSerialSystem::portExists(const std::string& name) {
    auto* l = line(name);
    return l && !l->vanished;
}

std::unique_ptr<ISerialPort> SimSerialSystem::createPort() {
    return std::make_unique<SimSerialPort>(*this);
}

}  // namespace isp::sim
