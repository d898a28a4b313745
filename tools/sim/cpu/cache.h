// The Feroceon's caches as data structures: set-associative arrays of
// 32-byte lines that hold their own copy of the data, with a valid and a
// dirty bit and the physical address a dirty line is written back to.  The
// level-1 caches are tagged with modified virtual addresses (VIVT), the L2
// with physical ones; this file knows nothing of either, the core decides
// what a tag is (cachemodel.cpp).
//
// Victims are chosen round robin per set, so a run is the same every time.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::cpu {

constexpr unsigned LINE = 32;
constexpr uint32_t LINE_MASK = ~uint32_t(LINE - 1);

struct CacheLine {
    uint32_t key = 0; // line address (MVA or PA) | 1 while valid, 0 when not
    uint32_t pa = 0;  // physical line address, where write-backs go
    bool dirty = false;
    uint8_t data[LINE] = {};
    void *code = nullptr; // what the core keeps beside a line of its I-cache (decoded slots)

    bool valid() const
    {
        return key & 1;
    }
    uint32_t tag() const
    {
        return key & LINE_MASK;
    }
    void fill(uint32_t tag, uint32_t phys)
    {
        key = (tag & LINE_MASK) | 1;
        pa = phys & LINE_MASK;
        dirty = false;
    }
    void drop()
    {
        key = 0;
        dirty = false;
    }
};

// Work done on one cache over a run, for the reports beside the
// instruction count.
struct CacheCounters {
    uint64_t refilled = 0;     // lines filled on a miss
    uint64_t written_back = 0; // dirty lines written to the next level, for any reason
    uint64_t cleaned = 0;      // dirty lines written back by a clean operation
    uint64_t invalidated = 0;  // valid lines dropped by an invalidate operation
};

class Cache {
public:
    // Sets and ways are powers of two (the cache type register says so).
    Cache(unsigned sets, unsigned ways)
        : sets_(sets), ways_(ways), way_bits_(unsigned(__builtin_ctz(ways))), lines_(sets * ways), next_(sets)
    {
    }

    unsigned sets() const
    {
        return sets_;
    }
    unsigned ways() const
    {
        return ways_;
    }
    unsigned set_of(uint32_t addr) const
    {
        return (addr / LINE) & (sets_ - 1);
    }

    CacheLine *lookup(uint32_t addr)
    {
        CacheLine *s = &lines_[set_of(addr) << way_bits_];
        uint32_t key = (addr & LINE_MASK) | 1;
        if (ways_ == 4) {
            if (s[0].key == key)
                return &s[0];
            if (s[1].key == key)
                return &s[1];
            if (s[2].key == key)
                return &s[2];
            if (s[3].key == key)
                return &s[3];
            return nullptr;
        }
        for (unsigned w = 0; w < ways_; w++)
            if (s[w].key == key)
                return &s[w];
        return nullptr;
    }
    // The line a miss at addr replaces (the caller writes a dirty one back).
    CacheLine &victim(uint32_t addr)
    {
        unsigned set = set_of(addr);
        unsigned w = next_[set];
        next_[set] = uint8_t((w + 1) & (ways_ - 1));
        return lines_[(set << way_bits_) + w];
    }
    CacheLine &at(unsigned set, unsigned way)
    {
        return lines_[((set & (sets_ - 1)) << way_bits_) + (way & (ways_ - 1))];
    }
    std::vector<CacheLine> &lines()
    {
        return lines_;
    }
    const std::vector<CacheLine> &lines() const
    {
        return lines_;
    }

    CacheCounters counters;

private:
    unsigned sets_, ways_, way_bits_;
    std::vector<CacheLine> lines_;
    std::vector<uint8_t> next_;
};

} // namespace sim::cpu
