/*
 * Builds and decodes the link's byte frames: a checked frame with a length byte, two sums and 0x00
 * escapes; an addressed frame and a wrapped frame with 16-bit rotating checks; an ASCII-hex
 * request; and 64-byte USB reports. The encoders return complete byte vectors. The decoders take
 * one byte or one report at a time and keep their progress in LinkState. Serial decoders put
 * payload bytes into the receive ring with RingPush, and callers take them out with RingPop. USB
 * decoders leave the payload in hidRxBuf, with hidRxPos and hidRxAvail marking what is ready.
 */
#include "link/frames.h"

#include <algorithm>
#include <cstring>

namespace isp::frames {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

uint8_t Rol8(uint8_t v) { return static_cast<uint8_t>((v << 1) | (v >> 7)); }
uint16_t Rol16(uint16_t v) { return static_cast<uint16_t>((v << 1) | (v >> 15)); }

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not a digit of this format
}

}  // namespace

// c1 rotates left and adds the byte plus 9; c2 adds 0x5B, XORs the byte and rotates left. From c1
// = c2 = 0, adding 0x03 gives c1 = 0x0C and c2 = rol(0x58) = 0xB0.
void CheckedSum::add(uint8_t b) {
    c1 = static_cast<uint8_t>(Rol8(c1) + b + 9);
    c2 = Rol8(static_cast<uint8_t>(static_cast<uint8_t>(c2 + 0x5B) ^ b));
}

// The byte is mixed with the four bytes of s in turn, XOR and add alternating. s then moves on by
// inverting, adding a constant, rotating left by 3 and adding the plain byte, so each output
// depends on all earlier input bytes.
uint8_t CipherStep(uint32_t& s, uint8_t b) {
    uint8_t c = static_cast<uint8_t>(b ^ (s & 0xFF));
    c = static_cast<uint8_t>(c + ((s >> 8) & 0xFF));
    c = static_cast<uint8_t>(c ^ ((s >> 16) & 0xFF));
    c = static_cast<uint8_t>(c + ((s >> 24) & 0xFF));
    s = ~s;
    s += 0x426D7551u;
    s = (s << 3) | (s >> 29);
    s += b;
    return c;
}

// Frame layout: prefix, three 0x00, the length byte, the payload, c1 and c2, then 0x00 0x69. Each
// body byte equal to 0x00 is followed by 0x55; the closing 0x00 is not.
std::vector<Bytes> CheckedFramePieces(const Bytes& payload, const std::function<uint8_t(uint8_t)>& encipher,
                                      size_t splitAt, const Bytes& prefix) {
    std::vector<Bytes> pieces;
    Bytes piece = prefix;
    piece.insert(piece.end(), {0x00, 0x00, 0x00});
    auto body = [&](uint8_t sent) {
        piece.push_back(sent);
        if (sent == 0x00) piece.push_back(0x55);
        // A piece closes only after the escape has been added, so a 0x00 and its 0x55 never land
        // in different pieces.
        if (piece.size() > splitAt) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    };
    CheckedSum sum;
    uint8_t n = static_cast<uint8_t>(payload.size());
    sum.add(n);
    body(n);  // the length byte is never enciphered
    for (uint8_t p : payload) {
        // The sums cover the plain bytes; only the bytes that are sent get enciphered.
        sum.add(p);
        body(encipher ? encipher(p) : p);
    }
    uint8_t c1 = sum.c1, c2 = sum.c2;
    body(encipher ? encipher(c1) : c1);
    body(encipher ? encipher(c2) : c2);
    piece.push_back(0x00);
    piece.push_back(0x69);
    pieces.push_back(std::move(piece));
    return pieces;
}

uint16_t AddressedCheck(const uint8_t* p, size_t n) {
    // Starts at 0x1357; each byte is added, then the sum rotates left by one.
    uint16_t v = 0x1357;
    for (size_t i = 0; i < n; ++i) v = Rol16(static_cast<uint16_t>(v + p[i]));
    return v;
}

bool AddressedFrame(uint16_t address, const Bytes& payload, Bytes& out) {
    // The length byte counts the payload plus the 0xFF after it, so 254 is the largest payload it
    // can carry.
    if (payload.size() > 254) return false;
    Bytes f{0xFF, 0xFF, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF),
            static_cast<uint8_t>(payload.size() + 1), 0xFF};
    f.insert(f.end(), payload.begin(), payload.end());
    // The check covers address, length, 0xFF and payload, but not the two leading 0xFF.
    uint16_t c = AddressedCheck(f.data() + 2, f.size() - 2);
    f.push_back(static_cast<uint8_t>(c >> 8));
    f.push_back(static_cast<uint8_t>(c & 0xFF));
    out = std::move(f);
    return true;
}

uint8_t AsciiCheck(uint8_t check, uint8_t c) { return Rol8(static_cast<uint8_t>(check + c)); }

Bytes AsciiHexRequest(const Bytes& payload) {
    Bytes f{0x00, 'F', 'L', 'W', '0'};
    // The check starts as if 7 had been folded with the '0' after FLW; the 0x00 and FLW are not
    // checked.
    uint8_t check = AsciiCheck(7, '0');
    auto digits = [&](uint8_t v, bool checked) {
        for (uint8_t d : {static_cast<uint8_t>(kHex[v >> 4]), static_cast<uint8_t>(kHex[v & 15])}) {
            f.push_back(d);
            if (checked) check = AsciiCheck(check, d);
        }
    };
    digits(static_cast<uint8_t>(payload.size()), true);
    for (uint8_t p : payload) digits(p, true);
    // The check digits themselves are not folded into the check.
    digits(check, false);
    f.push_back('X');
    return f;
}

uint16_t WrappedCheck(const uint8_t* p, size_t n) {
    uint16_t v = 0;
    for (size_t i = 0; i < n; ++i) v = Rol16(static_cast<uint16_t>(v + p[i]));
    return static_cast<uint16_t>(~v);
}

Bytes WrappedFrame(uint8_t kind, const Bytes& body) {
    // The length counts the kind byte and the two check bytes as well as the body; the check
    // covers kind and body only.
    size_t len = body.size() + 3;
    Bytes f{0x51, 0x5A, static_cast<uint8_t>((len >> 8) & 0xFF), static_cast<uint8_t>(len & 0xFF), kind};
    f.insert(f.end(), body.begin(), body.end());
    uint16_t c = WrappedCheck(f.data() + 4, f.size() - 4);
    f.push_back(static_cast<uint8_t>(c >> 8));
    f.push_back(static_cast<uint8_t>(c & 0xFF));
    return f;
}

std::vector<Bytes> HidFramedReports(const Bytes& envelope, bool resetPending) {
    std::vector<Bytes> reports;
    const size_t count = envelope.size();
    // 1022 envelope bytes plus the two count bytes make a buffer of at most 1024 bytes; a larger
    // envelope gives no reports.
    if (count > 1022) return reports;
    Bytes buf(2 + count);
    buf[0] = resetPending ? 0xFF : static_cast<uint8_t>(count >> 8);
    buf[1] = resetPending ? 0xFF : static_cast<uint8_t>(count & 0xFF);
    std::copy(envelope.begin(), envelope.end(), buf.begin() + 2);
    for (size_t s = 0;; ++s) {
        Bytes r(64, 0);
        r[0] = 1;
        // The buffer holds count + 2 bytes, and report s carries its bytes 62s to 62s + 61. So a
        // report is last once 62s + 61 reaches count + 1: a count of 60 fits in one report, while
        // 61 needs a second.
        bool last = 62 * s + 60 >= count;
        r[1] = static_cast<uint8_t>(s | (last ? 0x80 : 0));
        for (size_t k = 0; k < 62 && 62 * s + k < buf.size(); ++k) r[2 + k] = buf[62 * s + k];
        reports.push_back(std::move(r));
        if (last) break;
    }
    return reports;
}

Bytes HidPlainReport(const Bytes& payload, size_t reportLength) {
    if (payload.size() + 1 > reportLength) return {};
    Bytes r(reportLength, 0);
    r[0] = payload.size() <= 32 ? 1 : 2;
    std::copy(payload.begin(), payload.end(), r.begin() + 1);
    return r;
}

void RingPush(LinkState& s, uint8_t b) {
    uint16_t next = static_cast<uint16_t>((s.rxHead + 1) % s.rxRing.size());
    // One slot always stays free, so head == tail means empty and a ring of N slots holds N - 1
    // bytes.
    if (next == s.rxTail) return;  // full: the newest byte is dropped
    s.rxRing[s.rxHead] = b;
    s.rxHead = next;
}

bool RingPop(LinkState& s, uint8_t& b) {
    if (s.rxHead == s.rxTail) return false;
    b = s.rxRing[s.rxTail];
    s.rxTail = static_cast<uint16_t>((s.rxTail + 1) % s.rxRing.size());
    return true;
}

void DecodeRaw(LinkState& s, uint8_t b) { RingPush(s, b); }

// A frame is held 1-based from asciiBuf[1]: 0x00, 'f', 'l', three hex digits of the byte count m,
// 2m data digits, two check digits, then 'X'. So n = 2m + 9, for example 11 bytes when m = 1. A
// 0x00 always restarts collection.
void DecodeAsciiHex(LinkState& s, uint8_t b) {
    if (b == 0x00) s.asciiCount = 0;
    if (s.asciiCount < 1024) s.asciiBuf[++s.asciiCount] = b;
    const auto& a = s.asciiBuf;
    const size_t n = s.asciiCount;
    if (n < 9 || a[1] != 0x00 || a[2] != 'f' || a[3] != 'l' || a[n] != 'X') return;
    size_t m = 0;
    for (size_t i = 4; i <= 6; ++i) {
        int d = HexValue(a[i]);
        if (d < 0) return;
        m = m * 16 + static_cast<size_t>(d);
    }
    if (n != 2 * m + 9) return;
    Bytes data;
    data.reserve(m);
    for (size_t i = 0; i < m; ++i) {
        int hi = HexValue(a[7 + 2 * i]), lo = HexValue(a[8 + 2 * i]);
        if (hi < 0 || lo < 0) return;
        data.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    uint8_t check = 7;
    // The check runs over the count and data digits, positions 4 to 2m + 6.
    for (size_t i = 4; i <= 2 * m + 6; ++i) check = AsciiCheck(check, a[i]);
    if (a[n - 2] != static_cast<uint8_t>(kHex[check >> 4]) ||
        a[n - 1] != static_cast<uint8_t>(kHex[check & 15]))
        return;
    for (size_t i = 0; i < data.size() && i < 255; ++i) RingPush(s, data[i]);
}

void DecodeAddressed(LinkState& s, uint8_t b) {
    if (s.addrRxCount < 255) ++s.addrRxCount;
    auto& acc = s.addrAcc;
    if (acc.size() < 255) acc.push_back(b);
    // Leading bytes are dropped until the buffer starts with exactly two 0xFF; a third 0xFF shifts
    // the start by one.
    while ((acc.size() >= 2 && !(acc[0] == 0xFF && acc[1] == 0xFF)) ||
           (acc.size() >= 3 && acc[0] == 0xFF && acc[1] == 0xFF && acc[2] == 0xFF)) {
        acc.erase(acc.begin());
    }
    const size_t n = acc.size();
    // A frame is complete at L + 7 bytes, with L = acc[4]: two 0xFF, the address, the length, L
    // bytes starting with 0xFF, and two check bytes. Any complete frame clears the buffer, whether
    // its check passes or not.
    if (n < 7 || size_t(acc[4]) + 7 != n) return;
    uint16_t c = AddressedCheck(acc.data() + 2, n - 4);
    if (acc[n - 2] == (c >> 8) && acc[n - 1] == (c & 0xFF) && acc[4] >= 3 && acc[5] == 0xFF) {
        // Bytes 8 .. L+5 (1-based); the first payload byte of a reply is not delivered.
        for (size_t i = 7; i < size_t(acc[4]) + 5; ++i) RingPush(s, acc[i]);
    }
    acc.clear();
}

void HidFramedReport(LinkState& s, uint8_t reportNumber, const uint8_t* data, size_t size) {
    if (size != 63 || reportNumber != 1) return;
    uint8_t seq = data[0];
    // Only the low 7 bits number the report; sequence 0 restarts, a report out of order is
    // ignored, and the high bit marks the last report.
    uint32_t q = seq & 0x7F;
    if (q == 0 || s.hidSeq > 2) s.hidSeq = 0;
    if (q != s.hidSeq) return;
    std::memcpy(s.hidRxBuf.data() + 62 * q, data + 1, 62);
    if (!(seq & 0x80)) {
        ++s.hidSeq;
        return;
    }
    s.hidSeq = 0;
    // The first two bytes are the big-endian count; they are shifted out so the payload starts at
    // hidRxBuf[0]. With q = 0 and a count of 100, 60 bytes are available.
    uint32_t count = 256u * s.hidRxBuf[0] + s.hidRxBuf[1];
    std::memmove(s.hidRxBuf.data(), s.hidRxBuf.data() + 2, s.hidRxBuf.size() - 2);
    s.hidRxPos = 0;
    // The device's count cannot reach past what these reports carried.
    s.hidRxAvail = std::min<uint32_t>(count, 62 * (q + 1) - 2);
}

void HidPlainReport(LinkState& s, uint8_t reportNumber, const uint8_t* data, size_t size) {
    size_t copied = std::min(size, s.hidRxBuf.size());
    std::memcpy(s.hidRxBuf.data(), data, copied);
    // Report 1 offers 32 bytes, report 2 offers 132 and any other report its full length, each
    // capped at the bytes copied; a 63-byte report 2 offers 63.
    uint32_t want = reportNumber == 1 ? 32u : reportNumber == 2 ? 132u : static_cast<uint32_t>(size);
    s.hidRxPos = 0;
    s.hidRxAvail = std::min<uint32_t>(want, static_cast<uint32_t>(copied));
}

}  // namespace isp::frames
