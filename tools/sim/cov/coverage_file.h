// What a run's coverage comes to, as a file (--coverage FILE): the code
// range and, a bit per instruction word of it, the words that ran in a
// marked call and the words that began a run.  The fuzzer's host side
// joins the files of a campaign's seeds and makes its report from them.
//
// Layout (little-endian): "OVCOVER1", the range's first address and its
// end (words), the count of 64-bit words in each map, the map of words
// reached, the map of runs begun.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::cov {

struct CoverageMaps {
    uint32_t lo = 0, hi = 0;
    std::vector<uint64_t> words, starts;

    // Whether the instruction at addr ran (began a run).
    bool reached(uint32_t addr) const
    {
        return test(words, addr);
    }
    bool began(uint32_t addr) const
    {
        return test(starts, addr);
    }
    uint64_t words_reached() const;
    uint64_t blocks_reached() const;
    // Adds another run's maps over the same range: false when the range
    // differs (another kernel).
    bool join(const CoverageMaps &other);

private:
    bool test(const std::vector<uint64_t> &m, uint32_t addr) const
    {
        if (addr < lo || addr >= hi)
            return false;
        uint32_t i = (addr - lo) >> 2;
        return i / 64 < m.size() && (m[i / 64] >> (i % 64)) & 1;
    }
};

std::string coverage_bytes(const CoverageMaps &m);
// False with a reason when the bytes are not such a file.
bool parse_coverage(const std::string &bytes, CoverageMaps &m, std::string &err);
bool write_coverage(const std::string &path, const CoverageMaps &m, std::string &err);
bool read_coverage(const std::string &path, CoverageMaps &m, std::string &err);

} // namespace sim::cov
