// The simulator's checking mode (ovrin-sim --check): it watches the
// kernel's allocators and sleeping locks from outside, by code hooks on
// their functions' entries and returns (found through the image's symbol
// table, so that the image is the one the boards boot), and checks the
// kernel's accesses to memory that is not its to touch.  The first fault
// stops the run with a report (report()): the access or the call, the
// object, the call chains, then the kernel's console as it was.
//
//   memory  slab objects (kmalloc, named caches, their bulk forms,
//           krealloc, ksize, frees after an RCU grace period, which come
//           through kfree), page blocks and vmalloc areas: an access to
//           freed memory, past an object's requested size (its slot's
//           tail, padding, metadata) or past a vmalloc area, a double free,
//           a free of an address never allocated, and a device's DMA into
//           any of those.  Freed slab objects are held back from reuse
//           (the quarantine, bounded), by giving the kernel's free an older
//           held object instead.
//   locks   the order of mutexes, rw-semaphores and rt-mutexes: an
//           inversion the first time the other order is taken.
//   sleep   a sleeping call (a lock that may wait, a waiting allocation)
//           with interrupts masked or in atomic context.
#pragma once

#include "heap.h"
#include "kernel_image.h"
#include "lock_order.h"
#include "shadow.h"

#include "sim/cpu.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::check {

struct CheckOptions {
    bool memory = false, locks = false, sleep = false;
    QuarantineLimits quarantine;
    // Every allocation and free of an object holding this address is
    // told on standard error, with its call chain (0: none).
    uint32_t watch = 0;
    // Every store of store_value to the word at store_at (a kernel
    // address) is told on standard error, with its call chain (0: none).
    uint32_t store_at = 0, store_value = 0;
};

enum class Role : uint8_t;
struct Hook;

class Checker final : public CodeHooks, public AccessWatch {
public:
    Checker(Machine &m, Cpu &cpu, const KernelImage &k, const CheckOptions &o);
    ~Checker() override;

    // Checks that the image is the one in RAM and hooks its functions;
    // false (with err) when it is not, or lacks what the checks need.
    bool start(std::string &err);

    HookAction at(uint32_t pc, uint32_t &target) override;
    void interrupt(bool fiq, uint32_t pc, uint32_t cpsr) override;
    void exception_return(uint32_t pc) override;
    void access(uint32_t pc, uint32_t va, uint32_t pa, unsigned size, bool write, bool user) override;
    void dma(uint32_t pa, size_t len, bool write, const char *device);

    // The report of the fault that stopped the run (empty: none).
    const std::string &report() const
    {
        return report_;
    }
    // The console's last output, for the report's end.
    void console_from(std::function<std::string()> fn)
    {
        console_ = std::move(fn);
    }
    // Freed slab objects held back from reuse (the quarantine), now.
    size_t held_objects() const;
    // The top sites of the memory allocated now, with their chains: what
    // a leak or a kernel out of memory holds (--check-live).
    std::string live_report(size_t top) const;

private:
    struct Pending;
    struct Frame;
    struct Task;
    struct Injection;

    // Tasks by their kernel stack.
    Task &task(uint32_t sp);
    Task *find_task(uint32_t sp);
    void forget_memory(uint32_t va, uint32_t len);
    void regs(uint32_t pc, uint32_t (&r)[16]) const;
    Chain chain_here(uint32_t pc, bool at_entry, unsigned max = Chain::max_frames) const;
    bool read32(uint32_t va, uint32_t &v) const;
    std::string read_string(uint32_t va) const;
    void hook_return(uint32_t ret);
    void push(Task &t, const Hook &h, uint32_t pc, Chain chain);
    void resume(Task &t, size_t frame);

    // Memory (checker_memory.cpp).
    HookAction memory_entry(Task &t, const Hook &h, uint32_t pc, uint32_t &target);
    void memory_return(Task &t, Pending &p);
    bool page_pa(uint32_t page, uint32_t &pa) const;
    bool page_word(uint32_t pa, unsigned off, uint32_t &v) const;
    bool slab_cache_of(uint32_t va, uint32_t &cache) const;
    uint32_t cache_word(uint32_t cache, unsigned off) const;
    void check_free(Task &t, uint32_t va, const Chain &chain, const char *how);
    bool kernel_walk(uint32_t va, uint32_t &pa) const;
    void page_block_freed(uint32_t pa, uint32_t pages, const Chain &chain);
    Chain outer_chain(const Task &t) const;

    // Locks and sleeping calls (checker_locks.cpp).
    void lock_entry(Task &t, const Hook &h, uint32_t pc);
    void lock_return(Task &t, Pending &p);
    void sleep_check(const Task &t, const Hook &h, uint32_t pc);

    // Reports (checker_report.cpp).
    void fail(const std::string &what, const std::string &details);
    std::string chain_text(const Chain &c) const;
    std::string stack_calls_text(uint32_t sp) const;
    std::string registers_text() const;
    void tell_store(uint32_t pc) const;
    void tell_watched(const char *what, uint32_t va, uint32_t len, const Chain &chain) const;
    std::string object_text(const Object &o, uint32_t va) const;
    void report_access(uint32_t pc, uint32_t va, uint32_t pa, unsigned size, bool write, uint32_t bad, Code why,
                       const char *device = nullptr);
    void report_free(uint32_t pc, uint32_t va, Heap::FreeCheck verdict, const Object *o, const Chain &chain,
                     const char *how);
    void report_inversion(const std::vector<OrderEdge> &cycle);
    std::string class_text(unsigned c) const;

    Machine &m_;
    Cpu &cpu_;
    const KernelImage &k_;
    CheckOptions o_;
    std::unique_ptr<Shadow> shadow_;
    std::unique_ptr<Heap> heap_;
    LockOrder locks_;
    std::unordered_map<uint32_t, const Hook *> entries_;
    std::unordered_set<uint32_t> returns_;
    std::unordered_map<uint32_t, std::unique_ptr<Task>> tasks_;
    Task *last_task_ = nullptr;
    uint32_t last_stack_ = 0;
    uint32_t delta_ = 0; // linear-map address less physical
    uint32_t ram_base_ = 0;
    uint32_t lowmem_end_ = 0; // the linear map's end (physical)
    uint32_t store_pa_ = 0;
    uint32_t mem_map_sym_ = 0, system_state_ = 0, oops_sym_ = 0, pgd_ = 0;
    uint32_t cache_free_fn_ = 0;
    uint32_t trace_kfree_ = 0, trace_cache_free_ = 0; // the frees' tracepoints
    std::string report_;
    std::function<std::string()> console_;
};

} // namespace sim::check
