// The checking mode's core (checker.h): the hooks' installation, the
// calls in progress on each kernel stack, and reading the kernel's memory.
//
// A hooked entry records a pending call (its return address and stack
// pointer) and hooks the return address; the call has returned when that
// instruction runs with the same stack pointer.  A pending call deeper on
// the stack than the code running was left without returning (nothing in
// the kernel does that to these functions): it is dropped.  Calls of one
// family inside another of the same family (a lock function built on
// another, an allocator calling the page allocator) are nested: the
// outermost one is the caller's, and the memory checks leave the
// allocators' own accesses alone while any of theirs is pending on the
// stack.
//
// An interrupt runs on the interrupted task's kernel stack but is a
// context of its own: its hooked calls are not the interrupted calls'
// (their chains start in the interrupt, its accesses are checked though
// the interrupted code was inside an allocator, its frees are held back
// as any outer free).  Taking an IRQ or FIQ sets the stack's calls in
// progress aside in a frame; the exception return to the instruction,
// mode and stack pointer it was taken at brings them back (returns that
// match no frame are the vector stubs' switch to SVC mode and the aborts'
// returns).  A return to user mode ends every frame of the stack: no
// kernel context is left on it.
#include "checker.h"

#include "checker_internal.h"
#include "kernel_abi.h"
#include "machine.h"

#include <cstring>

namespace sim::check {

namespace abi = sim_check_abi;

Checker::Checker(Machine &m, Cpu &cpu, const KernelImage &k, const CheckOptions &o) : m_(m), cpu_(cpu), k_(k), o_(o)
{
}

Checker::~Checker()
{
    cpu_.set_code_hooks(nullptr);
    cpu_.set_access_watch(nullptr, nullptr);
}

size_t Checker::held_objects() const
{
    return heap_ ? heap_->held_objects() : 0;
}

bool Checker::start(std::string &err)
{
    ram_base_ = m_.ram_base();
    // The boards' loader puts the image's first byte at RAM + 0x8000.
    delta_ = k_.image_start() - (ram_base_ + 0x8000);
    // The image is the kernel in RAM when its banner (version and build
    // time) and its symbol count are: a uImage's code and tables are
    // stored otherwise until the kernel's start-up restores them.
    auto banner = k_.symbol("ovrin_banner"), count = k_.symbol("kallsyms_num_syms");
    if (!banner || !count) {
        err = "the kernel image has no ovrin_banner or kallsyms_num_syms";
        return false;
    }
    for (uint32_t off = 0; off < 128; off += 4) {
        uint32_t at = off < 124 ? *banner + off : *count;
        auto want = k_.word(at & ~3u);
        uint32_t have = 0;
        if (!want || !m_.peek((at & ~3u) - delta_, &have, 4) || have != *want) {
            err = "the kernel image given to the checks is not the kernel in RAM";
            return false;
        }
    }
    auto need = [&](const char *name, uint32_t &out) {
        auto a = k_.symbol(name);
        if (!a) {
            err = std::string("the kernel image has no ") + name;
            return false;
        }
        out = *a;
        return true;
    };
    if (!need("system_state", system_state_) || !need("oops_in_progress", oops_sym_))
        return false;
    if (o_.memory) {
        if (!need("mem_map", mem_map_sym_) || !need("swapper_pg_dir", pgd_) ||
            !need("kmem_cache_free", cache_free_fn_) || !need("high_memory", lowmem_end_))
            return false;
        for (const char *f : {"kfree", "__kmalloc", "kmem_cache_alloc", "__alloc_pages_nodemask", "__free_pages"})
            if (!k_.symbol(f)) {
                err = std::string("the kernel image has no ") + f;
                return false;
            }
        trace_kfree_ = k_.symbol("__tracepoint_kfree").value_or(0);
        trace_cache_free_ = k_.symbol("__tracepoint_kmem_cache_free").value_or(0);
        shadow_ = std::make_unique<Shadow>(ram_base_, m_.ram_size());
        heap_ = std::make_unique<Heap>(*shadow_, delta_, o_.quarantine);
        shadow_->on_watched([this](uint32_t pa) {
            uint32_t end = 0;
            if (read32(lowmem_end_, end) && pa + delta_ < end)
                cpu_.watch_changed(pa + delta_);
        });
        cpu_.set_access_watch(this, shadow_->granule_bits());
        if (o_.store_at) {
            // The linear map's address: the image, its data and the
            // allocators' memory.
            store_pa_ = o_.store_at - delta_;
            if (!shadow_->covers(store_pa_, 4)) {
                err = "--check-watch-store: not an address of the kernel's linear map";
                return false;
            }
            shadow_->pin(store_pa_);
        }
        m_.on_dma([this](uint32_t pa, size_t len, bool write, const char *device) { dma(pa, len, write, device); });
    }
    for (unsigned i = 0; i < hook_count; i++) {
        const Hook &h = hooks[i];
        bool on = h.family == Family::memory ? o_.memory || o_.sleep
                  : h.family == Family::lock ? o_.locks || o_.sleep
                                             : o_.sleep;
        if (!on)
            continue;
        // A name ending in '*' names every function it starts.
        std::string name = h.name;
        std::vector<uint32_t> at;
        if (!name.empty() && name.back() == '*') {
            at = k_.functions_starting(name.substr(0, name.size() - 1));
        } else if (auto a = k_.symbol(name)) {
            at.push_back(*a);
        }
        for (uint32_t a : at) {
            if (!k_.in_text(a))
                continue;
            entries_[a] = &h;
            cpu_.hook_code(a, true);
        }
    }
    cpu_.set_code_hooks(this);
    return true;
}

Checker::Task *Checker::find_task(uint32_t sp)
{
    uint32_t stack = sp & ~(abi::thread_size - 1);
    if (last_task_ && stack == last_stack_)
        return last_task_;
    auto it = tasks_.find(stack);
    if (it == tasks_.end())
        return nullptr;
    last_stack_ = stack;
    last_task_ = it->second.get();
    return last_task_;
}

Checker::Task &Checker::task(uint32_t sp)
{
    if (Task *t = find_task(sp))
        return *t;
    uint32_t stack = sp & ~(abi::thread_size - 1);
    auto &slot = tasks_[stack];
    slot = std::make_unique<Task>();
    slot->stack = stack;
    last_stack_ = stack;
    last_task_ = slot.get();
    return *slot;
}

// Memory given back: the locks in it are no longer those locks, and a
// kernel stack in it no longer a task's.
void Checker::forget_memory(uint32_t va, uint32_t len)
{
    locks_.forget(va, va + len);
    if (len < abi::thread_size)
        return;
    for (uint32_t s = (va + abi::thread_size - 1) & ~(abi::thread_size - 1); s + abi::thread_size <= va + len;
         s += abi::thread_size) {
        auto it = tasks_.find(s);
        if (it == tasks_.end())
            continue;
        if (last_task_ == it->second.get())
            last_task_ = nullptr;
        tasks_.erase(it);
    }
}

void Checker::regs(uint32_t pc, uint32_t (&r)[16]) const
{
    for (unsigned i = 0; i < 15; i++)
        r[i] = cpu_.reg(i);
    r[15] = pc;
}

Chain Checker::chain_here(uint32_t pc, bool at_entry, unsigned max) const
{
    uint32_t r[16];
    regs(pc, r);
    return walk_stack(
        k_, r, at_entry, [this](uint32_t va, uint32_t &v) { return read32(va, v); }, max);
}

bool Checker::read32(uint32_t va, uint32_t &v) const
{
    return cpu_.debug_read(va, &v, 4);
}

std::string Checker::read_string(uint32_t va) const
{
    std::string s;
    char c;
    while (s.size() < 64 && cpu_.debug_read(va + uint32_t(s.size()), &c, 1) && c)
        s += c;
    return s;
}

void Checker::hook_return(uint32_t ret)
{
    if (returns_.insert(ret).second)
        cpu_.hook_code(ret, true);
}

void Checker::push(Task &t, const Hook &h, uint32_t pc, Chain chain)
{
    Pending p;
    p.hook = &h;
    p.ret = cpu_.reg(14);
    p.sp = cpu_.reg(13);
    for (unsigned i = 0; i < 4; i++)
        p.a[i] = cpu_.reg(i);
    p.chain = chain;
    (void)pc;
    hook_return(p.ret);
    t.count(h.family, +1);
    t.calls.push_back(std::move(p));
}

namespace {

constexpr uint32_t MODE_USR = 0x10, MODE_SVC = 0x13;

} // namespace

// The interrupted context of frame i comes back; the frames above it,
// and the calls the interrupts left in progress (nothing does), go.
void Checker::resume(Task &t, size_t i)
{
    Frame &f = t.frames[i];
    t.calls = std::move(f.calls);
    t.memory = f.memory;
    t.lock = f.lock;
    t.sleep = f.sleep;
    t.inj.releasing = f.releasing;
    t.frames.resize(i);
}

// The kernel's entries run interrupts on the SVC stack, the interrupted
// task's (a task in user mode keeps its SVC sp at its kernel stack's top).
void Checker::interrupt(bool fiq, uint32_t pc, uint32_t cpsr)
{
    (void)fiq;
    uint32_t mode = cpsr & 0x1f;
    Task &t = task(cpu_.banked_reg(MODE_SVC, 13));
    Frame f;
    f.pc = pc;
    f.mode = mode;
    f.sp = cpu_.banked_reg(mode, 13);
    // Frames whose return went unseen: code running in user mode, or at
    // or above an interrupted stack pointer, is past that interrupt.
    if (!t.frames.empty() && mode == MODE_USR)
        resume(t, 0);
    while (!t.frames.empty() && t.frames.back().mode == mode && t.frames.back().sp <= f.sp)
        resume(t, t.frames.size() - 1);
    f.calls = std::move(t.calls);
    f.memory = t.memory;
    f.lock = t.lock;
    f.sleep = t.sleep;
    f.releasing = t.inj.releasing;
    t.calls.clear();
    t.memory = t.lock = t.sleep = 0;
    t.inj.releasing = false;
    t.frames.push_back(std::move(f));
}

void Checker::exception_return(uint32_t pc)
{
    Task *t = find_task(cpu_.banked_reg(MODE_SVC, 13));
    if (!t || t->frames.empty())
        return;
    uint32_t mode = cpu_.cpsr() & 0x1f;
    if (mode == MODE_USR) {
        resume(*t, 0);
        return;
    }
    uint32_t sp = cpu_.reg(13);
    for (size_t i = t->frames.size(); i-- > 0;) {
        const Frame &f = t->frames[i];
        if (f.pc == pc && f.mode == mode && f.sp == sp) {
            resume(*t, i);
            return;
        }
    }
}

HookAction Checker::at(uint32_t pc, uint32_t &target)
{
    if (!report_.empty())
        return HookAction::run;
    uint32_t sp = cpu_.reg(13);
    Task &t = task(sp);
    while (!t.calls.empty() && t.calls.back().sp < sp) {
        t.count(t.calls.back().hook->family, -1);
        t.calls.pop_back();
    }
    while (!t.calls.empty() && t.calls.back().ret == pc && t.calls.back().sp == sp) {
        Pending p = std::move(t.calls.back());
        t.calls.pop_back();
        t.count(p.hook->family, -1);
        if (p.hook->family == Family::memory)
            memory_return(t, p);
        else if (p.hook->family == Family::lock)
            lock_return(t, p);
    }
    auto it = entries_.find(pc);
    if (it == entries_.end() || !report_.empty())
        return HookAction::run;
    const Hook &h = *it->second;
    switch (h.family) {
    case Family::memory:
        return memory_entry(t, h, pc, target);
    case Family::lock:
        lock_entry(t, h, pc);
        return HookAction::run;
    case Family::sleep:
        if (!t.sleep)
            sleep_check(t, h, pc);
        push(t, h, pc, {});
        return HookAction::run;
    }
    return HookAction::run;
}

} // namespace sim::check
