// The ARM instruction set's run loop (the handlers it runs are arm.cpp's
// and arm_decoded.cpp's), with and without the recording of kernel code
// coverage.
#include "core.h"
#include "sim/coverage.h"

namespace sim::cpu {

// The coverage slot of the running task: the kernel's stacks are 8 KiB,
// aligned, and the supervisor stack is the task's own in every privileged
// mode (banked while an exception mode runs).
inline int Core::coverage_slot() const
{
    uint32_t mode = cpsr_ & 0x1f;
    if (mode == MODE_USR)
        return -1;
    uint32_t sp = mode == MODE_SVC ? r[13] : bank_sp_[bank_of(MODE_SVC)];
    return cov_->slot_of(sp & ~8191u);
}

// The fetch-decode-execute loop.  pc and the cycle count are kept for each
// run through a fetch window (a granule of memory, or a line of the model's
// I-cache), not per instruction: the handlers of the window's slots run one
// after the other (core.h) until one returns with execution going
// elsewhere, the window ends or the cycle limit is reached.  A branch to
// the same granule, or running into the next line of the granule, goes on
// here while the I-cache holds the line.  Handlers that need r[15] or the
// cycle count sync them; r[15] is the next instruction's address again when
// the loop returns.  Checked runs one instruction at a time, to check
// breakpoints and record the trace.
template <bool Checked, bool Cov>
void Core::run_arm()
{
    uint32_t pc = r[15] & ~3u;
    // Cov: the first instruction of the run of code under way, and the
    // slot it is recorded for (-1: none).  While a slot records, branches
    // leave the handlers (run_jumps_ 0), so that each one ends a run here.
    [[maybe_unused]] uint32_t run_start = pc;
    [[maybe_unused]] int slot = -1;
    while (cycles_ < inner_limit_) {
        if constexpr (Checked) {
            if (debug_active_ && at_breakpoint(pc))
                break;
        }
        if ((pc & ifetch_mask_) != ifetch_tag_ && !quick_refill(pc)) [[unlikely]] {
            uint32_t w;
            uint64_t cyc = cycles_;
            cycles_ = cyc + 1;
            r[15] = pc + 8;
            next_pc_ = pc + 4;
            if (!refill_fetch(pc, w, 4)) {
                // A prefetch abort has set up its vector; a fault stop
                // leaves pc at the fetch that failed.
                if (!fault_)
                    pc = next_pc_;
                if constexpr (Cov)
                    run_start = pc;
                continue;
            }
            if (ifetch_tag_ == TAG_INVALID) { // not RAM: read through the bus every time
                if constexpr (Checked)
                    trace(pc, w, false);
                exec_arm(w);
                pc = next_pc_;
                if constexpr (Cov)
                    run_start = pc;
                continue;
            }
            cycles_ = cyc;
        }
        win_limit_ = inner_limit_;
        uint64_t done = cycles_;
        for (;;) {
            uint32_t first = (pc - win_vbase_) >> 2;
            const Decoded *d = win_d0_ + first;
            uint64_t left = Checked ? 1 : win_limit_ - done;
            uint32_t room = win_words_ - first;
            // A line ends in its slot that runs on into the next line.
            run_stop_ = left < room ? d + left : win_words_ == 256 ? d + room : nullptr;
            run_jumps_ = 16;
            if constexpr (Cov) {
                int now = coverage_slot();
                if (now != slot) {
                    if (slot >= 0 && pc != run_start)
                        cov_->ran(slot, run_start, pc - 4);
                    run_start = pc;
                    slot = now;
                }
                if (slot >= 0)
                    run_jumps_ = 0;
            }
            run_free_ = left >= RUN_REACH;
            win_cyc0_ = done - first;
            if constexpr (Checked)
                trace(pc, ld32(reinterpret_cast<const uint8_t *>(ifetch_bias_ + pc)), false);
            const Decoded *last = d->fn(*this, *d);
            uint32_t i = uint32_t(last - win_d0_);
            if (last == run_stop_) {
                done = win_cyc0_ + i;
                pc = win_vbase_ + 4 * i;
                // Into the next line of the granule, when the I-cache holds
                // it.
                if (Checked || done >= win_limit_ || i != win_words_ || win_words_ == 256 || !(pc & ~GRANULE_MASK))
                    break;
                const CacheLine *l = icache_.lookup(mva(pc));
                if (!l)
                    break;
                set_line_window(pc, l);
                continue;
            }
            done = win_cyc0_ + i + 1;
            if constexpr (Cov) {
                uint32_t from = win_vbase_ + 4 * i;
                if (next_pc_ != from + 4) {
                    if (slot >= 0)
                        cov_->ran(slot, run_start, from);
                    run_start = next_pc_;
                }
            }
            pc = next_pc_;
            // A branch within the granule, while the run's limit stands.
            if (Checked || inner_limit_ != win_limit_ || done >= win_limit_ || ((pc ^ win_vbase_) & GRANULE_MASK) ||
                ifetch_tag_ == TAG_INVALID || (pc & 3))
                break;
            if ((pc & ifetch_mask_) != ifetch_tag_) {
                const CacheLine *l = icache_.lookup(mva(pc));
                if (!l)
                    break;
                set_line_window(pc, l);
            }
        }
        cycles_ = done;
    }
    if constexpr (Cov) {
        if (slot >= 0 && pc != run_start)
            cov_->ran(slot, run_start, pc - 4);
    }
    r[15] = pc;
}

template void Core::run_arm<false>();
template void Core::run_arm<true>();
template void Core::run_arm<false, true>();

} // namespace sim::cpu
