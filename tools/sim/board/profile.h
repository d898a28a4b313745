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

namespace sim {

class Profile {
public:
    // Counting only while the last scratch-register write was `gate` (a
    // benchmark's start mark); without a gate, for the whole run.
    explicit Profile(std::optional<uint32_t> gate = std::nullopt) : gate_(gate), active_(!gate) {}

    bool active() const { return active_; }
    void scratch(uint32_t value) { if (gate_) active_ = value == *gate_; }
    void count(uint32_t pc) { hits_[pc]++; total_++; }
    uint64_t total() const { return total_; }
    uint64_t at(uint32_t pc) const { auto it = hits_.find(pc); return it == hits_.end() ? 0 : it->second; }

    // Functions by self count (largest first), then every address in order.
    std::string report(const SymbolMap &syms) const;

private:
    std::optional<uint32_t> gate_;
    bool active_;
    std::unordered_map<uint32_t, uint64_t> hits_;
    uint64_t total_ = 0;
};

} // namespace sim
