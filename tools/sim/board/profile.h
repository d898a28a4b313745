// Instruction profile: how many times each instruction address executed,
// for finding where a measured figure goes.  The board steps the core one
// instruction at a time while the profile is active (slow, exact), and the
// report gives the count per function (self cost) and per address.
#pragma once

#include "symbols.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

class Profile {
public:
    // Counting only while the last scratch-register write was `gate` (a
    // benchmark's start mark); without a gate, for the whole run.
    explicit Profile(std::optional<uint32_t> gate = std::nullopt) : gate_(gate), active_(!gate)
    {
    }
    // Per bracket instead: a separate count for each benchmark bracket
    // (scratch start marks, or the console's start and end marks), nothing
    // outside them; the report gives each bracket's functions.
    static Profile per_bracket()
    {
        Profile p;
        p.split_ = true;
        p.active_ = false;
        return p;
    }

    bool active() const
    {
        return active_;
    }
    void scratch(uint32_t value)
    {
        if (split_)
            value & 0x80000000u ? open("scratch " + std::to_string(value & 0x7fffffffu)) : close();
        else if (gate_)
            active_ = value == *gate_;
    }
    // The console's bracket marks (numbered from 1 in order of appearance).
    void console_mark(bool start)
    {
        if (split_)
            start ? open("console " + std::to_string(++console_brackets_)) : close();
    }
    void count(uint32_t pc)
    {
        (split_ ? brackets_.back().second : hits_)[pc]++;
        total_++;
    }
    uint64_t total() const
    {
        return total_;
    }
    uint64_t at(uint32_t pc) const
    {
        auto it = hits_.find(pc);
        return it == hits_.end() ? 0 : it->second;
    }

    // Functions by self count (largest first), then every address in order.
    std::string report(const SymbolMap &syms) const;

private:
    void open(std::string name)
    {
        brackets_.emplace_back(std::move(name), std::unordered_map<uint32_t, uint64_t>{});
        active_ = true;
    }
    void close()
    {
        active_ = false;
    }
    std::string report_split(const SymbolMap &syms) const;

    bool split_ = false;
    unsigned console_brackets_ = 0;
    std::vector<std::pair<std::string, std::unordered_map<uint32_t, uint64_t>>> brackets_;
    std::optional<uint32_t> gate_;
    bool active_;
    std::unordered_map<uint32_t, uint64_t> hits_;
    uint64_t total_ = 0;
};

} // namespace sim
