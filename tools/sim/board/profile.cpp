// Instruction profile report.
#include "profile.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace sim {

std::string Profile::report_split(const SymbolMap &syms) const
{
    std::string out;
    char line[256];
    for (const auto &[bracket, hits] : brackets_) {
        std::map<std::string, uint64_t> by_fn;
        uint64_t total = 0;
        for (const auto &[pc, n] : hits) {
            std::string s = syms.lookup(pc);
            by_fn[s.empty() ? std::string("?") : s.substr(0, s.rfind('+'))] += n;
            total += n;
        }
        std::snprintf(line, sizeof line, "# bracket %s: %llu instructions\n", bracket.c_str(),
                      (unsigned long long)total);
        out += line;
        for (const auto &[name, n] : by_fn) {
            std::snprintf(line, sizeof line, "%12llu  %s\n", (unsigned long long)n, name.c_str());
            out += line;
        }
    }
    return out;
}

std::string Profile::report(const SymbolMap &syms) const
{
    if (split_)
        return report_split(syms);
    std::map<uint32_t, uint64_t> by_pc(hits_.begin(), hits_.end());
    std::map<std::string, uint64_t> by_fn;
    for (const auto &[pc, n] : by_pc) {
        std::string s = syms.lookup(pc);
        by_fn[s.empty() ? std::string("?") : s.substr(0, s.rfind('+'))] += n;
    }
    std::vector<std::pair<std::string, uint64_t>> fns(by_fn.begin(), by_fn.end());
    std::stable_sort(fns.begin(), fns.end(), [](const auto &a, const auto &b) { return a.second > b.second; });

    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "# %llu instructions\n# self  share  function\n", (unsigned long long)total_);
    out += line;
    for (const auto &[name, n] : fns) {
        std::snprintf(line, sizeof line, "%12llu %5.1f%%  %s\n", (unsigned long long)n,
                      total_ ? 100.0 * double(n) / double(total_) : 0.0, name.c_str());
        out += line;
    }
    out += "# count  address  symbol\n";
    for (const auto &[pc, n] : by_pc) {
        std::snprintf(line, sizeof line, "%12llu %08x  %s\n", (unsigned long long)n, pc, syms.lookup(pc).c_str());
        out += line;
    }
    return out;
}

} // namespace sim
