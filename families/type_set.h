#pragma once
// Device type codes and the one set type of the program: a fixed set of the catalogue codes 0..511
// (and of the few codes beyond them that stand for a form of one), written as ranges and built at
// compile time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace isp {

using DeviceTypeCode = uint16_t;

// Highest catalogue code + 1 that a set holds as a range. Codes from 512 up are not catalogue
// codes but stand for a form of one (the bus module driven directly): a set holds up to
// kTypeSetExtraCodes of them, each named on its own (a range stops at 511).
inline constexpr size_t kTypeSetSize = 512;
inline constexpr size_t kTypeSetExtraCodes = 2;

struct TypeRange {
    DeviceTypeCode lo, hi;  // inclusive
    constexpr TypeRange(DeviceTypeCode one) : lo(one), hi(one) {}
    constexpr TypeRange(DeviceTypeCode first, DeviceTypeCode last) : lo(first), hi(last) {}
};

class TypeSet {
public:
    constexpr TypeSet() = default;
    constexpr TypeSet(std::initializer_list<TypeRange> ranges) {
        for (const TypeRange& r : ranges) add(r);
    }

    constexpr bool has(DeviceTypeCode code) const {
        if (code < kTypeSetSize) return ((words_[code / 64] >> (code % 64)) & 1u) != 0;
        for (DeviceTypeCode e : extra_)
            if (e == code) return true;
        return false;
    }
    // The set with these codes added / removed.
    constexpr TypeSet with(std::initializer_list<TypeRange> ranges) const {
        TypeSet s = *this;
        for (const TypeRange& r : ranges) s.add(r);
        return s;
    }
    constexpr TypeSet without(std::initializer_list<TypeRange> ranges) const {
        TypeSet s = *this;
        for (const TypeRange& r : ranges) {
            for (size_t c = r.lo; c <= r.hi && c < kTypeSetSize; ++c)
                s.words_[c / 64] &= ~(uint64_t{1} << (c % 64));
            if (r.lo >= kTypeSetSize) s.removeExtra(r.lo);
        }
        return s;
    }
    constexpr bool empty() const {
        for (uint64_t w : words_)
            if (w != 0) return false;
        return extra_[0] == 0;
    }
    constexpr bool operator==(const TypeSet&) const = default;

    // Calls fn(code) for every member in ascending order.
    template <class Fn>
    constexpr void forEach(Fn fn) const {
        for (size_t c = 0; c < kTypeSetSize; ++c)
            if (has(static_cast<DeviceTypeCode>(c))) fn(static_cast<DeviceTypeCode>(c));
        for (DeviceTypeCode e : extra_)
            if (e != 0) fn(e);
    }

private:
    constexpr void set(size_t c) { words_[c / 64] |= uint64_t{1} << (c % 64); }
    constexpr void add(const TypeRange& r) {
        if (r.lo >= kTypeSetSize) {
            // A code beyond the catalogue stands alone: kept in ascending order, free slots last.
            if (r.hi != r.lo) throw "a range beyond the catalogue codes";
            if (has(r.lo)) return;
            if (extra_[kTypeSetExtraCodes - 1] != 0) throw "more codes beyond the catalogue than a set holds";
            DeviceTypeCode c = r.lo;
            for (DeviceTypeCode& e : extra_) {
                if (e == 0 || e > c) {
                    const DeviceTypeCode moved = e;
                    e = c;
                    c = moved;
                    if (c == 0) break;
                }
            }
            return;
        }
        for (size_t c = r.lo; c <= r.hi && c < kTypeSetSize; ++c) set(c);
    }
    constexpr void removeExtra(DeviceTypeCode code) {
        size_t to = 0;
        for (size_t from = 0; from < kTypeSetExtraCodes; ++from)
            if (extra_[from] != code) extra_[to++] = extra_[from];
        while (to < kTypeSetExtraCodes) extra_[to++] = 0;
    }
    std::array<uint64_t, kTypeSetSize / 64> words_{};
    std::array<DeviceTypeCode, kTypeSetExtraCodes> extra_{};  // ascending, 0 = free
};

}  // namespace isp
