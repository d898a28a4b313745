// The ARMv5TE Feroceon processor core as the board sees it.
//
// One instruction is one cycle.  The board drives the core in slices:
// run(limit) executes until cycles() reaches limit, the core waits for an
// interrupt, or the board stops it.  Interrupt inputs are levels that the
// board sets between (or, from a device callback, during) slices.
//
// With the cache model the level-1 caches (virtually indexed and tagged,
// write-back) and the Kirkwood L2 (physically indexed) hold data of their
// own: memory, which devices and the table walker read, changes only when a
// line is written back.  Without it every cache operation is accepted and
// memory is always current.  The TLB is strict either way: only the CP15 c8
// operations invalidate it.
#pragma once

#include "sim/bus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Coverage;

struct CpuConfig {
    uint32_t midr = 0x56251310;       // main ID: the 88FR131 Kirkwood core
    uint32_t cache_type = 0x1d152152; // 16 KiB I and D, 4-way, 32-byte lines
    bool vfp = false;                 // VFPv2 with 16 double registers when true
    unsigned trace_depth = 0;         // instructions kept for the crash trace (0: none)
    bool cache_model = false;         // model the caches' contents (see above)
    // With the model: a store that misses the L1 data cache in write-back
    // memory allocates the line (otherwise it goes to the level below).
    bool write_allocate = false;
    bool l2 = false; // the core has the Feroceon L2 (256 KiB, Kirkwood)
    // With the model: an instruction fetched from a line the data cache
    // wrote and no clean reached (the line still dirty, or evicted dirty
    // since) is a fault the board reports (code_sync_fault), though the
    // eviction may have made memory right by chance.
    bool check_code_sync = false;
};

// Cache work over a run, one record per cache (with the cache model).
struct CacheStats {
    const char *name; // "L1D", "L1I", "L2"
    uint64_t refilled, written_back, cleaned, invalidated;
};

// A stop the debugger asked for, reported by run() as StopReason::debug.
enum class DebugEvent : uint8_t { none, breakpoint, watch_write, watch_read, watch_access };

// Code hooks: the board's checks learn what the kernel calls without a
// byte of its image changing.  A hooked address (ARM state) calls at()
// before its instruction runs, with the registers current; at() may change
// registers other than pc, and returns jump (with target) to go there
// instead of running the instruction.
enum class HookAction : uint8_t { run, jump };

//
// The same hooks hear of interrupts, for checks whose state is per
// context: interrupt() when the core has taken an IRQ or FIQ (it is in the
// exception's mode; pc and cpsr are the interrupted instruction's address
// and status), and exception_return() when an instruction has restored
// the CPSR from the SPSR (the registers are the new mode's, pc the next
// instruction's address).  Both are rare next to instructions.
class CodeHooks {
public:
    virtual ~CodeHooks() = default;
    virtual HookAction at(uint32_t pc, uint32_t &target) = 0;
    virtual void interrupt(bool fiq, uint32_t pc, uint32_t cpsr)
    {
        (void)fiq;
        (void)pc;
        (void)cpsr;
    }
    virtual void exception_return(uint32_t pc)
    {
        (void)pc;
    }
};

// Data accesses to watched physical memory, reported after they are done:
// the instruction at pc loaded (or stored) size bytes at va, physical pa,
// with user permissions when user is set.
class AccessWatch {
public:
    virtual ~AccessWatch() = default;
    virtual void access(uint32_t pc, uint32_t va, uint32_t pa, unsigned size, bool write, bool user) = 0;
};

// Register state visible to tests and to the board's loader and dumps.
struct CpuState {
    uint32_t r[16]; // registers of the current mode
    uint32_t cpsr;
};

class Cpu {
public:
    static std::unique_ptr<Cpu> create(Bus &bus, const CpuConfig &cfg);
    virtual ~Cpu() = default;

    // Reset as the hardware does: SVC mode, IRQ and FIQ masked, ARM state,
    // MMU and caches off, pc = 0 (or 0xffff0000 with high vectors).
    virtual void reset() = 0;

    // Execute until cycles() >= limit or another StopReason applies.
    virtual StopReason run(uint64_t limit) = 0;
    virtual uint64_t cycles() const = 0;
    // Advance the cycle count without executing (idle skipped by the board).
    virtual void skip_to(uint64_t cycle) = 0;
    // Make the current run() return StopReason::halted at the next instruction.
    virtual void request_stop() = 0;

    // Interrupt input levels (active high).  Wait-for-interrupt ends when
    // either becomes set, even with the interrupt masked in the CPSR.
    virtual void set_irq(bool level) = 0;
    virtual void set_fiq(bool level) = 0;
    // End a wait-for-interrupt without an interrupt: for hardware that
    // resumes the core by itself (the Kirkwood cpufreq clock switch, CPU
    // control bit 28).  No effect unless the core is waiting.
    virtual void wake()
    {
    }

    // Register access in the current mode, and the banked view by mode number.
    virtual uint32_t reg(unsigned n) const = 0;
    virtual void set_reg(unsigned n, uint32_t v) = 0;
    virtual uint32_t cpsr() const = 0;
    virtual void set_cpsr(uint32_t v) = 0; // switches the register bank as a mode change does
    // Register n as seen in mode (0x10 usr ... 0x1f sys) without switching,
    // and that mode's SPSR (0 for usr/sys, which have none).
    virtual uint32_t banked_reg(uint32_t mode, unsigned n) const
    {
        (void)mode;
        return reg(n);
    }
    virtual uint32_t spsr(uint32_t mode) const
    {
        (void)mode;
        return 0;
    }
    // Writes of the same views (a debugger's); false for a mode number that
    // is no mode, or for the SPSR of usr and sys.
    virtual bool set_banked_reg(uint32_t mode, unsigned n, uint32_t v)
    {
        (void)mode;
        (void)n;
        (void)v;
        return false;
    }
    virtual bool set_spsr(uint32_t mode, uint32_t v)
    {
        (void)mode;
        (void)v;
        return false;
    }

    // Translation for the debugger and the loader: a virtual address to a
    // physical one with the current MMU state (identity when the MMU is off).
    // False when the address is not mapped.
    virtual bool translate(uint32_t va, uint32_t &pa) = 0;

    // Memory as the processor sees it at a virtual address, through the MMU
    // and the caches, without faults or side effects on the caches' state
    // (a write updates a cached copy in place and memory too).  False when a
    // byte is not mapped or not memory.
    virtual bool debug_read(uint32_t va, void *buf, uint32_t len)
    {
        (void)va;
        (void)buf;
        (void)len;
        return false;
    }
    virtual bool debug_write(uint32_t va, const void *buf, uint32_t len)
    {
        (void)va;
        (void)buf;
        (void)len;
        return false;
    }

    // Debugger stops: execution stops before an instruction at a breakpoint
    // and after an access that touches a watched range; run() then returns
    // StopReason::debug and debug_event() says which.
    virtual void set_breakpoint(uint32_t va, bool on)
    {
        (void)va;
        (void)on;
    }
    virtual void set_watchpoint(uint32_t va, uint32_t len, DebugEvent kind, bool on)
    {
        (void)va;
        (void)len;
        (void)kind;
        (void)on;
    }
    virtual DebugEvent debug_event(uint32_t &addr) const
    {
        addr = 0;
        return DebugEvent::none;
    }

    // The first instruction fetched, with check_code_sync, from a line the
    // data cache wrote and no clean reached: its address and the line's
    // physical address.  False when there was none.
    virtual bool code_sync_fault(uint32_t &pc, uint32_t &pa) const
    {
        (void)pc;
        (void)pa;
        return false;
    }

    // Kernel code coverage (sim/coverage.h): while c is set, the core
    // reports to it the runs of code its marked tasks execute.
    virtual void set_coverage(Coverage *c)
    {
        (void)c;
    }

    // Code hooks (above): hooks go to h; hook_code(va, true) makes the
    // instruction at va a hooked one, false an ordinary one again.
    virtual void set_code_hooks(CodeHooks *h)
    {
        (void)h;
    }
    virtual void hook_code(uint32_t va, bool on)
    {
        (void)va;
        (void)on;
    }
    // Watched memory: bits holds a bit per 1 KiB granule of the physical
    // space (bit (pa >> 10) & 63 of word pa >> 16); every access to a
    // granule whose bit is set goes to w.  After a bit is set, the board
    // calls watch_changed with each virtual address it knows the granule
    // by, so that no access to it takes a path that does not look.
    virtual void set_access_watch(AccessWatch *w, const uint64_t *bits)
    {
        (void)w;
        (void)bits;
    }
    virtual void watch_changed(uint32_t va)
    {
        (void)va;
    }

    // Memory the board changed (a device or a loader, not the core): the
    // core forgets what it decoded there.
    virtual void ram_written(uint32_t pa, uint32_t len)
    {
        (void)pa;
        (void)len;
    }

    // The Kirkwood L2 configuration register's forced write-through bit.
    virtual void set_l2_write_through(bool on)
    {
        (void)on;
    }
    // The L2 enable bit of the CP15 extra-features register (bit 22), as a
    // boot loader that switched the L2 on leaves it for the kernel.
    virtual void set_l2_enabled(bool on)
    {
        (void)on;
    }
    // Cache work so far (empty without the cache model).
    virtual std::vector<CacheStats> cache_stats() const
    {
        return {};
    }

    // The last executed instructions, oldest first, as "pc: word  text"
    // (empty unless CpuConfig::trace_depth asked for them).
    virtual std::vector<std::string> recent_instructions() const = 0;
    // A register dump (all modes, CPSR/SPSRs, CP15 state) for crash reports.
    virtual std::string dump() const = 0;
};

} // namespace sim
