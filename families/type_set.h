#pragma once
// Device type codes and the one set type of the program: a fixed set of codes 0..511, written as
// ranges and built at compile time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace isp {

using DeviceTypeCode = uint16_t;

// Highest catalogue code + 1 that a set can hold (codes from 512 up are in no set).
inline constexpr size_t kTypeSetSize = 512;

struct TypeRange {
    DeviceTypeCode lo, hi;  // inclusive
    constexpr TypeRange(DeviceTypeCode one) : lo(one), hi(one) {}
    constexpr TypeRange(DeviceTypeCode first, DeviceTypeCode last) : lo(first), hi(last) {}
};

class TypeSet {
public:
    constexpr TypeSet() = default;
    constexpr TypeSet(std::initializer_list<TypeRange> ranges) {
        for (const TypeRange& r : ranges)
            for (size_t c = r.lo; c <= r.hi && c < kTypeSetSize; ++c) set(c);
    }

    constexpr bool has(DeviceTypeCode code) const {
        return code < kTypeSetSize && ((words_[code / 64] >> (code % 64)) & 1u) != 0;
    }
    // The set with these codes added / removed.
    constexpr TypeSet with(std::initializer_list<TypeRange> ranges) const {
        TypeSet s = *this;
        for (const TypeRange& r : ranges)
            for (size_t c = r.lo; c <= r.hi && c < kTypeSetSize; ++c) s.set(c);
        return s;
    }
    constexpr TypeSet without(std::initializer_list<TypeRange> ranges) const {
        TypeSet s = *this;
        for (const TypeRange& r : ranges)
            for (size_t c = r.lo; c <= r.hi && c < kTypeSetSize; ++c)
                s.words_[c / 64] &= ~(uint64_t{1} << (c % 64));
        return s;
    }
    constexpr bool empty() const {
        for (uint64_t w : words_)
            if (w != 0) return false;
        return true;
    }
    constexpr bool operator==(const TypeSet&) const = default;

    // Calls fn(code) for every member in ascending order.
    template <class Fn>
    constexpr void forEach(Fn fn) const {
        for (size_t c = 0; c < kTypeSetSize; ++c)
            if (has(static_cast<DeviceTypeCode>(c))) fn(static_cast<DeviceTypeCode>(c));
    }

private:
    constexpr void set(size_t c) { words_[c / 64] |= uint64_t{1} << (c % 64); }
    std::array<uint64_t, kTypeSetSize / 64> words_{};
};

}  // namespace isp
