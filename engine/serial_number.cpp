// The serial number of the types that keep one (118, 134, 151): read after a successful write,
// asked for or taken from the command line when missing or requested, written and read back.
#include "engine/serial_number.h"

#include <array>
#include <cstdio>

#include "components/status_panel.h"
#include "engine/entry/entry.h"
#include "engine/status_lines.h"
#include "families/session_traits.h"
#include "link/link.h"

namespace isp {
namespace {

// Two uppercase hex digits of the low byte only, so callers shift to pick a byte: Hex2(0x123456 >>
// 8) gives "34".
std::string Hex2(uint32_t v) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(v & 0xFF));
    return buf;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct SerialReply {
    uint32_t number = 0, check = 0, deviceValue = 0;
};

// "#+" + 20 hex digits (number, check, device value) + CR.
std::optional<SerialReply> ParseSerialReply(const std::string& r) {
    // Exactly 23 characters: 2 for "#+", 20 hex digits for 10 bytes, 1 for CR; any non-hex digit
    // rejects the whole reply.
    if (r.size() != 23 || r[0] != '#' || r[1] != '+' || r[22] != '\r') return std::nullopt;
    std::array<uint8_t, 10> bytes{};
    for (size_t i = 0; i < 10; ++i) {
        const int hi = HexDigit(r[2 + 2 * i]), lo = HexDigit(r[3 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    SerialReply s;
    // Big-endian: bytes 0..2 are the number, 3..5 the check, 6..9 the device value.
    s.number = uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2];
    s.check = uint32_t{bytes[3]} << 16 | uint32_t{bytes[4]} << 8 | bytes[5];
    s.deviceValue = uint32_t{bytes[6]} << 24 | uint32_t{bytes[7]} << 16 | uint32_t{bytes[8]} << 8 |
                    bytes[9];
    return s;
}

bool SerialValid(const SerialReply& s) {
    // The check must be the 24-bit complement of the number (number 0x000005 with check 0xFFFFFA),
    // and the number must lie within 1..0xFFFFF (1..1048575).
    return s.number == (s.check ^ 0xFFFFFFu) && s.number >= 1 && s.number <= 0xFFFFF;
}

// Reads the serial number: up to 7 tries, two consecutive replies must agree.
std::optional<SerialReply> ReadSerialNumber(Context& ctx) {
    Line(ctx, "Reading serial number");
    std::string previous;
    // A port that cannot be set up at 4800 ends the tries early, and a stop ends them before the
    // next try.
    for (int attempt = 0; attempt < 7 && !ctx.link.aborted; ++attempt) {
        if (!ctx.rs.RSinit(DivisorOf(4800), 'N')) break;
        ctx.rs.RSclear(60);
        LinkSend(ctx, Bytes{0xFF, 0x23, 0x3F, 0x0D});
        std::string reply;
        ctx.link.countdown = 1000;
        uint8_t b = 0;
        while (reply.size() < 23 && WaitByte(ctx, b)) reply.push_back(static_cast<char>(b));
        const auto parsed = ParseSerialReply(reply);
        // The first 14 characters are "#+" plus the number and check digits; the device value is
        // not compared. The first try never succeeds because there is no previous reply, so at
        // least two reads are needed.
        const bool agrees = previous.size() >= 14 && reply.compare(0, 14, previous, 0, 14) == 0;
        if (parsed && agrees) {
            Result(ctx, "ok");
            return parsed;
        }
        previous = reply;
    }
    Result(ctx, "?", kAttrError);
    return std::nullopt;
}

bool WriteSerialNumber(Context& ctx, uint32_t number, uint32_t deviceValue) {
    Line(ctx, "Writing serial number");
    const uint32_t complement = number ^ 0xFFFFFFu;
    const uint32_t derived = SerialDerivedValue(deviceValue);
    // Frame: "#!", the number and its complement as 6 hex digits each, the derived value as 8,
    // then CR; number 5 gives "#!000005FFFFFA" followed by the derived digits.
    std::string text = "#!";
    for (int shift : {16, 8, 0}) text += Hex2(number >> shift);
    for (int shift : {16, 8, 0}) text += Hex2(complement >> shift);
    for (int shift : {24, 16, 8, 0}) text += Hex2(derived >> shift);
    text += '\r';
    const Bytes frame(text.begin(), text.end());
    for (int attempt = 0; attempt < 2 && !ctx.link.aborted; ++attempt) {
        LinkSend(ctx, frame);
        std::string window;
        ctx.link.countdown = 1000;
        uint8_t b = 0;
        // Reads until the wait ends; the window holds the last three bytes, so the "#+" CR
        // confirmation is found anywhere in the stream.
        while (WaitByte(ctx, b)) {
            window.push_back(static_cast<char>(b));
            if (window.size() > 3) window.erase(window.begin());
            if (window == "#+\r") {
                Result(ctx, "ok");
                return true;
            }
        }
    }
    Result(ctx, "?", kAttrError);
    return false;
}

void ShowSerialNumber(Context& ctx, const std::optional<SerialReply>& s) {
    Line(ctx, "SN = ");
    if (s && SerialValid(*s)) {
        ctx.session.serialNumber = std::to_string(s->number);
        Result(ctx, ctx.session.serialNumber, kAttrSuccess);
    } else {
        Result(ctx, "???", kAttrError);
    }
}

}  // namespace

bool HasSerialNumber(uint16_t type) { return SessionTraitsOf(type).serialNumber; }

uint32_t SerialDerivedValue(uint32_t v) {
    // 39 rounds; each replaces the low byte by (low byte + round) mod 256, then mixes with
    // shift-xor, rotations and a shifted add, so the result depends only on the input.
    auto rotl = [](uint32_t x) { return (x << 1) | (x >> 31); };
    for (uint32_t i = 1; i <= 39; ++i) {
        v = (v & 0xFFFFFF00u) | ((v + i) & 0xFFu);
        v ^= v << 16;
        v = rotl(v);
        v += v >> 16;
        v = rotl(v);
    }
    return v;
}

std::optional<uint32_t> ParseSerialNumber(std::string_view text) {
    // Seven digits cover 1048575, and 9999999 cannot overflow the 32-bit sum; the range is checked
    // afterwards.
    if (text.empty() || text.size() > 7) return std::nullopt;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n < 1 || n > 0xFFFFF) return std::nullopt;
    return n;
}

std::optional<uint32_t> SerialNumberFromArgs(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& last = args.back();
    // A prefix test on the last argument only; "SetSN=" with a bad number gives none.
    if (last.rfind("SetSN=", 0) != 0) return std::nullopt;
    return ParseSerialNumber(std::string_view(last).substr(6));
}

bool SerialNumberRequested(const std::vector<std::string>& args) {
    return !args.empty() && args.back() == "SetSN";
}

bool SerialNumberStep(Context& ctx) {
    auto read = ReadSerialNumber(ctx);
    if (!read) return false;
    const bool valid = SerialValid(*read);
    const auto given = SerialNumberFromArgs(ctx.session.args);
    // A write is needed when the stored number is invalid, or when "SetSN" or "SetSN=n" ends the
    // arguments.
    const bool wanted = !valid || SerialNumberRequested(ctx.session.args) || given.has_value();
    if (wanted) {
        std::optional<uint32_t> number = given;
        if (!number) {
            // A quiet run has no one to ask, so the step ends without writing.
            if (ctx.quiet()) {
                Line(ctx, "Serial number not given");
                return false;
            }
            const std::string prompt = valid ? "Enter new serial number:"
                                             : "Serial number in device is invalid. Enter new serial number:";
            // The box shows the number as the device holds it, also one out of range.
            const std::string initial = std::to_string(read->number);
            // Asks again after any unparseable answer; cancelling ends the step.
            while (!number) {
                auto answer = ctx.ui().inputBox("Serial number", prompt, initial);
                if (!answer) return false;
                number = ParseSerialNumber(*answer);
            }
        }
        // The derived value comes from the device value of the first read; the number is then read
        // back to show what the device holds.
        if (!WriteSerialNumber(ctx, *number, read->deviceValue)) return false;
        read = ReadSerialNumber(ctx);
        if (!read) return false;
    }
    ShowSerialNumber(ctx, read);
    Line(ctx, "");
    ColouredLine(ctx, "program successfully updated", kAttrSuccess);
    return true;
}

}  // namespace isp
