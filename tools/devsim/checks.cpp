/*
 * Implements the device's check arithmetic: a two-byte rolling fold, a 32-bit block sum and a
 * stateful byte cipher whose encipher and decipher undo each other. Both cipher directions advance
 * the shared 32-bit state with the plain byte, so a sender and a receiver stay in step only while
 * they process the same bytes in the same order.
 */
#include "tools/devsim/checks.h"

namespace isp::devsim {
namespace {
uint8_t rotl8(uint8_t v) { return static_cast<uint8_t>((v << 1) | (v >> 7)); }
// Called here only with k of 1 or 3; k must stay within 1..31, since shifting a 32-bit value by 32
// is undefined.
uint32_t rotl32(uint32_t v, int k) { return (v << k) | (v >> (32 - k)); }
}  // namespace

void identStep(uint8_t& h, uint8_t& l, uint8_t b) {
    h = static_cast<uint8_t>(rotl8(h) + b + 9);
    l = rotl8(static_cast<uint8_t>((l + 0x5B) ^ b));
}

uint16_t identChecksum(const uint8_t* data, size_t n, uint8_t h0, uint8_t l0) {
    uint8_t h = h0, l = l0;
    for (size_t i = 0; i < n; ++i) identStep(h, l, data[i]);
    return static_cast<uint16_t>(h << 8 | l);
}

uint32_t blockSum32(const uint8_t* data, size_t n, uint32_t v) {
    for (size_t j = 0; j < n; ++j) {
        v += data[j];
        v ^= (v & 0x7F80u) >> 3;
        v += static_cast<uint32_t>(j % 7);
        v = rotl32(v, 1);
    }
    return v;
}

void LinkCipher::advance(uint8_t plain) {
    s_ = ~s_;
    s_ += 0x426D7551u;
    s_ = rotl32(s_, 3);
    s_ += plain;
}

uint8_t LinkCipher::encipher(uint8_t b) {
    uint8_t c = static_cast<uint8_t>(b ^ (s_ & 0xFF));
    c = static_cast<uint8_t>(c + ((s_ >> 8) & 0xFF));
    c = static_cast<uint8_t>(c ^ ((s_ >> 16) & 0xFF));
    c = static_cast<uint8_t>(c + (s_ >> 24));
    advance(b);
    return c;
}

// Reverses encipher's four steps in the opposite order, subtracting where it added; advancing with
// the recovered plain byte leaves the state equal to the sender's.
uint8_t LinkCipher::decipher(uint8_t c) {
    uint8_t b = static_cast<uint8_t>(c - (s_ >> 24));
    b = static_cast<uint8_t>(b ^ ((s_ >> 16) & 0xFF));
    b = static_cast<uint8_t>(b - ((s_ >> 8) & 0xFF));
    b = static_cast<uint8_t>(b ^ (s_ & 0xFF));
    advance(b);
    return b;
}

}  // namespace isp::devsim
