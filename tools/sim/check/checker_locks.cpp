// The lock-order and sleeping-call checks' side of the hooks (checker.h).
#include "checker.h"

#include "checker_internal.h"
#include "kernel_abi.h"
#include "machine.h"

#include <cstdio>

namespace sim::check {

namespace abi = sim_check_abi;

void Checker::sleep_check(const Task &t, const Hook &h, uint32_t pc)
{
    if (!o_.sleep || !report_.empty())
        return;
    if (!h.sleeps && (h.gfp < 0 || !(cpu_.reg(unsigned(h.gfp)) & abi::gfp_direct_reclaim)))
        return;
    uint32_t state = 0, oops = 0;
    if (!read32(system_state_, state) || (state != abi::system_scheduling && state != abi::system_running))
        return;
    if (read32(oops_sym_, oops) && oops)
        return;
    bool masked = cpu_.cpsr() & 0x80;
    uint32_t count = 0;
    read32(t.stack + abi::ti_preempt_count, count);
    if (!masked && !count)
        return;
    char head[160];
    if (masked)
        std::snprintf(head, sizeof head, "sleeping call with interrupts off: %s", h.name);
    else
        std::snprintf(head, sizeof head, "sleeping call in atomic context: %s (preempt_count 0x%x)", h.name, count);
    uint32_t ti_task = 0;
    read32(t.stack + abi::ti_task, ti_task);
    char who[96];
    std::snprintf(who, sizeof who, "  in the task at 0x%08x (stack 0x%08x), called from:\n", ti_task, t.stack);
    fail(head, who + chain_text(chain_here(pc, true)));
}

void Checker::lock_entry(Task &t, const Hook &h, uint32_t pc)
{
    bool outer = t.lock == 0;
    if (outer && h.sleeps)
        sleep_check(t, h, pc);
    if (h.role == Role::lock_init) {
        if (o_.locks) {
            Chain c = chain_here(pc, true, 4);
            uint32_t site = cpu_.reg(14);
            std::array<uint32_t, 2> via = {c.n > 2 ? c.pc[2] : 0, c.n > 3 ? c.pc[3] : 0};
            // Every device's lock is one class; the driver core takes a
            // device's with another's (a parent's, a supplier's) in an
            // order of its own that the class cannot tell.
            locks_.init(cpu_.reg(0), h.kind, site, via, k_.function_at(site - 4) == "device_initialize");
        }
        return;
    }
    if (!o_.locks || !outer || !report_.empty()) {
        push(t, h, pc, {});
        return;
    }
    uint32_t lock = h.role == Role::dec_and_lock ? cpu_.reg(1) : cpu_.reg(0);
    unsigned cls = locks_.class_of(lock, h.kind);
    switch (h.role) {
    case Role::unlock: {
        bool done = false;
        for (auto it = t.held.rbegin(); it != t.held.rend(); ++it)
            if (it->lock == lock) {
                t.held.erase(std::next(it).base());
                done = true;
                break;
            }
        // A lock let go by another task than the one that took it (a
        // reader's hold, handed over): whoever holds it holds it no more.
        for (auto o = tasks_.begin(); !done && o != tasks_.end(); ++o)
            for (auto it = o->second->held.begin(); it != o->second->held.end(); ++it)
                if (it->lock == lock) {
                    o->second->held.erase(it);
                    done = true;
                    break;
                }
        break;
    }
    case Role::downgrade:
        for (auto &l : t.held)
            if (l.lock == lock)
                l.read = true;
        break;
    case Role::lock:
    case Role::lock_or_error: {
        std::vector<OrderEdge> cycle;
        if (h.ordered && locks_.taking(
                             t.held, cls, [&] { return chain_here(pc, true); }, cycle))
            report_inversion(cycle);
        break;
    }
    default:
        break;
    }
    push(t, h, pc, {});
    t.calls.back().cls = cls;
    t.calls.back().outer = true;
}

void Checker::lock_return(Task &t, Pending &p)
{
    if (!o_.locks || !report_.empty() || !p.outer)
        return;
    uint32_t r0 = cpu_.reg(0);
    const Hook &h = *p.hook;
    bool had;
    switch (h.role) {
    case Role::lock:
        had = true;
        break;
    case Role::lock_or_error:
        had = r0 == 0;
        break;
    case Role::trylock:
        had = r0 == 1;
        break;
    case Role::dec_and_lock:
        had = r0 == 1;
        break;
    default:
        return;
    }
    if (!had)
        return;
    if (h.role == Role::dec_and_lock) {
        std::vector<OrderEdge> cycle;
        if (locks_.taking(
                t.held, p.cls, [&] { return chain_here(p.ret, false); }, cycle))
            report_inversion(cycle);
    }
    t.held.push_back({h.role == Role::dec_and_lock ? p.a[1] : p.a[0], p.cls, h.read, p.ret});
}

} // namespace sim::check
