// The core's side of the board's checks: code hooks (a hooked slot runs
// the hook, then its instruction) and watched memory (its granules get no
// fast tags, so every access takes the slow paths, which report it).
#include "core.h"

namespace sim::cpu {

// A hooked instruction: the hook first, then the instruction by its table
// handler (condition included), unless the hook sends execution elsewhere.
// Either way the run loop goes on from next_pc_: hooks are at function
// entries and returns, rare enough not to chain past.
const Decoded *Core::hooked_slot(Core &c, const Decoded &d)
{
    c.sync(d);
    uint32_t target = 0;
    if (c.hooks_ && c.hooks_->at(c.pc_of(d), target) == HookAction::jump) {
        c.next_pc_ = target & ~3u;
        return &d;
    }
    c.exec_arm(d.insn);
    return &d;
}

void Core::set_access_watch(AccessWatch *w, const uint64_t *bits)
{
    watch_ = w;
    watch_bits_ = w ? bits : nullptr;
    new_epoch(); // the tags made before knew nothing of the watch
}

// The granule of va may have become watched: its data tags go, so that the
// next access takes the slow path, which looks.
void Core::watch_changed(uint32_t va)
{
    uint32_t idx = (va >> 10) & (TLB_SIZE - 1);
    for (int u = 0; u < 2; u++)
        rtag_[u][idx] = wtag_[u][idx] = crtag_[u][idx] = cwtag_[u][idx] = 0;
}

// A hooked instruction's slot is decoded again, as hooked_slot (or back
// from it), wherever it is decoded now: the granule's slots and the
// I-cache line's.
void Core::hook_code(uint32_t va, bool on)
{
    if (on)
        hooked_.insert(va);
    else
        hooked_.erase(va);
    uint32_t pa;
    if (translate(va, pa))
        code_rewritten(pa & ~3u, 4);
    if (const CacheLine *l = icache_.lookup(mva(va)))
        slots_of(l)[(va & (LINE - 1)) >> 2] = undecoded;
    drop_fetch_window();
}

} // namespace sim::cpu
