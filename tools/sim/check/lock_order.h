// The order the kernel takes its sleeping locks in, learnt from the lock
// functions' entries and returns: a class per lock's initialisation site
// (the return address of its init call, with the two return addresses
// above it: a helper that initialises the locks of several kinds of
// object, keys and keyrings, a terminal pair's two ports, makes a class
// per kind), or
// per address for a lock that no init call made (a static one); for each
// task the locks it holds; and
// the graph of "class B taken while class A was held".  Taking a lock
// whose class already reaches a held lock's class through the graph is an
// inversion: two tasks taking the locks in the two orders can deadlock,
// whether or not they ever did.  A cycle whose every edge the same two
// calls of the same code took, or whose every class is of one init site,
// is the data's order (locks taken by address), not an inversion.
#pragma once

#include "unwind.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace sim::check {

enum class LockKind : uint8_t { mutex, rwsem, rt_mutex };

struct LockClass {
    LockKind kind;
    uint32_t site;               // the init call's return address, or the lock's own address
    std::array<uint32_t, 2> via; // the return addresses above the init call's
    bool by_site;                // false: a lock no init call named
    bool unordered = false;      // its locks' order is not checked
};

struct HeldLock {
    uint32_t lock;
    unsigned cls;
    bool read;
    uint32_t where; // the lock call's return address
};

// One edge of the graph: `to` taken while `from` was held, first seen with
// this chain (the taking of `to`), `from` having been taken at `held_at`.
struct OrderEdge {
    unsigned from, to;
    Chain chain;
    uint32_t held_at;
};

class LockOrder {
public:
    // A lock initialised by the call returning to site, in a function
    // called from via[0], itself called from via[1] (0: unknown).  An
    // unordered one
    // is of a class whose locks the kernel takes several of in an order of
    // its own that one class cannot tell (every device's lock, one class):
    // no edge goes to or from it.
    void init(uint32_t lock, LockKind kind, uint32_t site, std::array<uint32_t, 2> via, bool unordered = false);
    unsigned class_of(uint32_t lock, LockKind kind);
    const LockClass &cls(unsigned c) const
    {
        return classes_[c];
    }

    // A task is about to wait for lock (not a trylock): the edges from
    // every lock it holds.  A new edge that closes a cycle is returned in
    // cycle (the new edge first, then the path back to it) and true.
    // chain is asked for only when an edge is new.
    bool taking(const std::vector<HeldLock> &held, unsigned cls, const std::function<Chain()> &chain,
                std::vector<OrderEdge> &cycle);
    // Memory given back: the locks in it keep no class.
    void forget(uint32_t start, uint32_t end);
    size_t edges() const
    {
        return edges_.size();
    }

private:
    bool path(unsigned from, unsigned to, std::vector<unsigned> &via) const;
    bool ordered_by_data(const std::vector<OrderEdge> &cycle) const;

    std::vector<LockClass> classes_;
    std::map<std::tuple<uint8_t, uint32_t, uint32_t, uint32_t>, unsigned> by_site_;
    std::map<uint32_t, unsigned> lock_class_; // by lock address
    std::map<std::pair<unsigned, unsigned>, OrderEdge> edges_;
    std::unordered_map<unsigned, std::vector<unsigned>> out_;
    // Inversions already reported stay quiet (a run stops at the first).
    std::map<std::pair<unsigned, unsigned>, bool> reported_;
};

} // namespace sim::check
