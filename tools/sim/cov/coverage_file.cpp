// Coverage files (coverage_file.h).
#include "coverage_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim::cov {

namespace {

const char magic[8] = {'O', 'V', 'C', 'O', 'V', 'E', 'R', '1'};

void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s += char((v >> (8 * i)) & 0xff);
}

void put64(std::string &s, uint64_t v)
{
    put32(s, uint32_t(v));
    put32(s, uint32_t(v >> 32));
}

uint64_t get(const std::string &b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= uint64_t(static_cast<unsigned char>(b[at + size_t(i)])) << (8 * i);
    return v;
}

uint64_t count(const std::vector<uint64_t> &m)
{
    uint64_t n = 0;
    for (uint64_t w : m)
        n += uint64_t(__builtin_popcountll(w));
    return n;
}

} // namespace

uint64_t CoverageMaps::words_reached() const
{
    return count(words);
}
uint64_t CoverageMaps::blocks_reached() const
{
    return count(starts);
}

bool CoverageMaps::join(const CoverageMaps &o)
{
    if (words.empty() && starts.empty()) {
        *this = o;
        return true;
    }
    if (o.lo != lo || o.hi != hi || o.words.size() != words.size() || o.starts.size() != starts.size())
        return false;
    for (size_t i = 0; i < words.size(); i++) {
        words[i] |= o.words[i];
        starts[i] |= o.starts[i];
    }
    return true;
}

std::string coverage_bytes(const CoverageMaps &m)
{
    std::string out(magic, sizeof magic);
    put32(out, m.lo);
    put32(out, m.hi);
    put32(out, uint32_t(m.words.size()));
    for (uint64_t w : m.words)
        put64(out, w);
    for (size_t i = 0; i < m.words.size(); i++)
        put64(out, i < m.starts.size() ? m.starts[i] : 0);
    return out;
}

bool parse_coverage(const std::string &b, CoverageMaps &m, std::string &err)
{
    if (b.size() < 20 || std::memcmp(b.data(), magic, sizeof magic)) {
        err = "not a coverage file";
        return false;
    }
    m.lo = uint32_t(get(b, 8, 4));
    m.hi = uint32_t(get(b, 12, 4));
    uint64_t n = get(b, 16, 4);
    if (m.hi < m.lo || n != ((m.hi - m.lo) / 4 + 63) / 64 + 1 || b.size() != 20 + 16 * n) {
        err = "a coverage file of another size than its range";
        return false;
    }
    m.words.resize(n);
    m.starts.resize(n);
    for (size_t i = 0; i < n; i++) {
        m.words[i] = get(b, 20 + 8 * i, 8);
        m.starts[i] = get(b, 20 + 8 * (n + i), 8);
    }
    return true;
}

bool write_coverage(const std::string &path, const CoverageMaps &m, std::string &err)
{
    std::ofstream f(path, std::ios::binary);
    f << coverage_bytes(m);
    if (!f.flush()) {
        err = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool read_coverage(const std::string &path, CoverageMaps &m, std::string &err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!parse_coverage(b, m, err)) {
        err = path + ": " + err;
        return false;
    }
    return true;
}

} // namespace sim::cov
