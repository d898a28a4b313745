// The sleeping locks' order graph (lock_order.h).
#include "lock_order.h"

#include <algorithm>
#include <deque>

namespace sim::check {

void LockOrder::init(uint32_t lock, LockKind kind, uint32_t site, std::array<uint32_t, 2> via, bool unordered)
{
    auto key = std::make_tuple(uint8_t(kind), site, via[0], via[1]);
    auto it = by_site_.find(key);
    unsigned c;
    if (it != by_site_.end() && classes_[it->second].by_site) {
        c = it->second;
    } else {
        c = unsigned(classes_.size());
        classes_.push_back({kind, site, via, true, unordered});
        by_site_[key] = c;
    }
    lock_class_[lock] = c;
}

unsigned LockOrder::class_of(uint32_t lock, LockKind kind)
{
    auto it = lock_class_.find(lock);
    if (it != lock_class_.end())
        return it->second;
    // No init call made it: the lock is its own class.  Its key is the
    // address with the top bit of the kind set, apart from init sites.
    auto key = std::make_tuple(uint8_t(uint8_t(kind) | 0x80), lock, 0u, 0u);
    auto k = by_site_.find(key);
    unsigned c;
    if (k != by_site_.end()) {
        c = k->second;
    } else {
        c = unsigned(classes_.size());
        classes_.push_back({kind, lock, {}, false});
        by_site_[key] = c;
    }
    lock_class_[lock] = c;
    return c;
}

void LockOrder::forget(uint32_t start, uint32_t end)
{
    for (auto it = lock_class_.lower_bound(start); it != lock_class_.end() && it->first < end;) {
        const LockClass &c = classes_[it->second];
        // A lock of its own class leaves the class with it: another lock
        // there later is another class.
        if (!c.by_site)
            by_site_.erase(std::make_tuple(uint8_t(uint8_t(c.kind) | 0x80), c.site, 0u, 0u));
        it = lock_class_.erase(it);
    }
}

// A path of edges from `from` to `to`: the classes after `from`, `to` last.
bool LockOrder::path(unsigned from, unsigned to, std::vector<unsigned> &via) const
{
    std::unordered_map<unsigned, unsigned> parent;
    std::deque<unsigned> todo{from};
    parent[from] = from;
    while (!todo.empty()) {
        unsigned c = todo.front();
        todo.pop_front();
        if (c == to) {
            for (unsigned x = to; x != from; x = parent[x])
                via.push_back(x);
            std::reverse(via.begin(), via.end());
            return true;
        }
        auto out = out_.find(c);
        if (out == out_.end())
            continue;
        for (unsigned n : out->second)
            if (parent.emplace(n, c).second)
                todo.push_back(n);
    }
    return false;
}

// Orders that are the data's choice, made the same way by every task,
// not an inversion: every edge of the cycle taken by the same code, the
// same call taking the first lock and the same call the second (keyrings'
// locks in the order of their addresses, whoever made each keyring: a
// session's, a thread's, a user's); or every class of the cycle of the
// same init site, the same kind of object told apart only by who made it
// (two pipes locked by address, one made by pipe2 and one by opening a
// fifo).
bool LockOrder::ordered_by_data(const std::vector<OrderEdge> &cycle) const
{
    if (cycle.size() < 2)
        return false;
    const OrderEdge &a = cycle[0];
    bool same_calls = a.chain.n > 1;
    bool same_site = true;
    const LockClass &x = classes_[a.from];
    for (const OrderEdge &e : cycle) {
        same_calls = same_calls && e.held_at == a.held_at && e.chain.n > 1 && e.chain.pc[1] == a.chain.pc[1];
        const LockClass &y = classes_[e.to];
        same_site = same_site && x.by_site && y.by_site && x.kind == y.kind && x.site == y.site;
    }
    return same_calls || same_site;
}

bool LockOrder::taking(const std::vector<HeldLock> &held, unsigned cls, const std::function<Chain()> &chain,
                       std::vector<OrderEdge> &cycle)
{
    bool have_chain = false;
    Chain here;
    bool found = false;
    if (classes_[cls].unordered)
        return false;
    for (const HeldLock &h : held) {
        if (h.cls == cls || classes_[h.cls].unordered || edges_.count({h.cls, cls}))
            continue;
        if (!have_chain) {
            here = chain();
            have_chain = true;
        }
        OrderEdge e{h.cls, cls, here, h.where};
        std::vector<unsigned> via;
        if (!found && path(cls, h.cls, via) && !reported_.count({h.cls, cls})) {
            reported_[{h.cls, cls}] = true;
            cycle.clear();
            cycle.push_back(e);
            unsigned at = cls;
            for (unsigned next : via) {
                cycle.push_back(edges_.at({at, next}));
                at = next;
            }
            found = !ordered_by_data(cycle);
        }
        edges_.emplace(std::make_pair(h.cls, cls), e);
        out_[h.cls].push_back(cls);
    }
    return found;
}

} // namespace sim::check
