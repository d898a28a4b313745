// Words of guest memory read and written through host pointers, and the
// bit operations the executors share.
#pragma once

#include <cstdint>
#include <cstring>

namespace sim::cpu {

inline uint32_t ld32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t ld16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void st32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
inline void st16(uint8_t *p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}
// A store of 1, 2 or 4 bytes of v.
inline void st_size(uint8_t *p, unsigned size, uint32_t v)
{
    if (size == 4)
        st32(p, v);
    else if (size == 2)
        st16(p, uint16_t(v));
    else
        *p = uint8_t(v);
}

// Bits set in a 16-bit register list, without a library call on hosts
// whose compiler target has no population-count instruction.
inline unsigned popcount16(uint32_t v)
{
    v = v - ((v >> 1) & 0x5555);
    v = (v & 0x3333) + ((v >> 2) & 0x3333);
    v = (v + (v >> 4)) & 0x0f0f;
    return (v + (v >> 8)) & 0x1f;
}

inline uint32_t ror32(uint32_t v, unsigned s)
{
    s &= 31;
    return s ? (v >> s) | (v << (32 - s)) : v;
}

} // namespace sim::cpu
