// Service lines of the running application, "$..." or "#..." up to CR, each at its own rate:
// the restore-defaults exchange and the serial-number read and write.
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

// A '$' or '#' always restarts the line and discards any partial one. Other bytes are kept only
// after such a start and while the line is under 64 characters. A CR dispatches the line.
void DeviceModel::serviceLineByte(uint8_t b, uint32_t hostBaud) {
    // With neither service enabled, bytes are ignored and `textLine_` is left as it was.
    if (!p_.restoreDefaults && !p_.serialNumber) return;
    if (b == '$' || b == '#') textLine_.assign(1, static_cast<char>(b));
    else if (!textLine_.empty() && textLine_.size() < 64) textLine_ += static_cast<char>(b);
    // The CR has normally just been appended, so the line handed on ends in "\r" as the literals
    // below expect. A line already at 64 characters is dispatched without it and matches none of
    // them.
    if (b == '\r' && !textLine_.empty()) {
        std::string line;
        // Swapping leaves `textLine_` empty, so stray bytes after the CR are not collected until
        // the next '$' or '#'.
        line.swap(textLine_);
        serviceLine(line, hostBaud);
    }
}

void DeviceModel::serviceLine(const std::string& line, uint32_t hostBaud) {
    auto sendText = [&](const std::string& t, uint64_t at, uint32_t rate) {
        replyAt(std::vector<uint8_t>(t.begin(), t.end()), at, rate, 'N');
    };
    // Each exchange is answered only when the host's rate equals that service's configured rate.
    bool atRestore = hostBaud == p_.restoreBaud, atSerial = hostBaud == p_.serialBaud;
    if (p_.restoreDefaults && atRestore && line == "$029D\r") {
        note("RESTORE hello");
        sendText("$8295\r\n", replyTime(), p_.restoreBaud);
    } else if (p_.restoreDefaults && atRestore && line == "$0FFF009D\r") {
        ++c_.restores;
        note("RESTORE defaults");
        // The answer is delayed by `restoreMs`, converted from milliseconds to microseconds.
        sendText("$8F00\r\n", replyTime(uint64_t(p_.restoreMs) * 1000), p_.restoreBaud);
    } else if (p_.serialNumber && atSerial && line == "#?\r") {
        uint32_t n = *p_.serialNumber & 0xFFFFFF;
        // The serial number is kept to 24 bits. Without a stored check, the check is its 24-bit
        // complement, e.g. n 0x000123 gives chk 0xFFFEDC.
        uint32_t chk = (p_.serialCheck ? *p_.serialCheck : n ^ 0xFFFFFFu) & 0xFFFFFF;
        note("SERIAL read");
        // The reply is "#+", then 6 hex digits of serial, 6 of check, 8 of device value, then CR.
        sendText("#+" + hexN(n, 6) + hexN(chk, 6) + hexN(p_.deviceValue, 8) + "\r", replyTime(), p_.serialBaud);
    } else if (p_.serialNumber && atSerial && line.size() == 23 && line.compare(0, 2, "#!") == 0) {
        auto field = [&](size_t at, size_t len) {
            return static_cast<uint32_t>(std::stoul(line.substr(at, len), nullptr, 16));
        };
        // The first character that is not an uppercase hex digit from index 2 must be the CR at
        // index 22. Because `hex` is tested first, `field` and its `stoul` only ever see hex
        // digits.
        bool hex = line.find_first_not_of("0123456789ABCDEF", 2) == 22;
        // The write is accepted only when the check is the complement of the new serial and the
        // last field equals `serialDerivedValue` of the device value.
        bool ok = hex && field(8, 6) == (field(2, 6) ^ 0xFFFFFFu) && field(14, 8) == serialDerivedValue(p_.deviceValue);
        note(std::string("SERIAL write ") + (ok ? "0x" + hexN(field(2, 6), 6) : "bad"));
        if (ok) {
            ++c_.serialWrites;
            p_.serialNumber = field(2, 6);
            // Dropping any stored check makes later reads report the complement of the new serial.
            p_.serialCheck.reset();
        }
        sendText(ok ? "#+\r" : "#-\r", replyTime(), p_.serialBaud);
    }
}

}  // namespace isp::devsim
