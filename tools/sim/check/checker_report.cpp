// The checks' reports (checker.h): what was done, by which code, to what;
// the call chains that made and ended the object; then the console.
#include "checker.h"

#include "checker_internal.h"
#include "kernel_abi.h"
#include "machine.h"

#include <cstdarg>
#include <cstdio>

namespace sim::check {

namespace abi = sim_check_abi;

namespace {

const char *what_of(Code why)
{
    switch (why) {
    case Code::tail:
        return "out of bounds";
    case Code::slab_unused:
        return "an access to slab memory no object holds";
    case Code::freed_object:
        return "use after free";
    case Code::freed_page:
        return "use of a freed page";
    case Code::vmalloc_tail:
        return "an access past a vmalloc area";
    case Code::freed_vmalloc:
        return "use after vfree";
    }
    return "bad access";
}

const char *kind_of(ObjKind k)
{
    switch (k) {
    case ObjKind::kmalloc:
        return "kmalloc buffer";
    case ObjKind::cache:
        return "object";
    case ObjKind::large:
        return "kmalloc buffer of its own pages";
    case ObjKind::vmalloc:
        return "vmalloc area";
    }
    return "object";
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

} // namespace

void Checker::fail(const std::string &what, const std::string &details)
{
    if (!report_.empty())
        return;
    report_ = "ovrin-sim: check: " + what + "\n" + details;
    if (console_) {
        report_ += "ovrin-sim: check: the kernel's console as it was:\n";
        std::string c = console_();
        report_ += c;
        if (!c.empty() && c.back() != '\n')
            report_ += '\n';
        report_ += "ovrin-sim: check: (end of the console)\n";
    }
    m_.halt(StopKind::check, "a check failed: " + what);
}

std::string Checker::chain_text(const Chain &c) const
{
    std::string s;
    for (unsigned i = 0; i < c.n; i++)
        s += fmt("    [<%08x>] %s\n", c.pc[i], k_.describe(c.pc[i]).c_str());
    if (!c.n)
        s += "    (no call chain)\n";
    return s;
}

void Checker::tell_watched(const char *what, uint32_t va, uint32_t len, const Chain &chain) const
{
    if (!o_.watch || o_.watch < va || o_.watch - va >= len)
        return;
    std::string s = fmt("ovrin-sim: watch: the object at 0x%08x (%u bytes) %s at %llu instructions by:\n", va, len,
                        what, (unsigned long long)m_.instructions());
    s += chain_text(chain);
    std::fputs(s.c_str(), stderr);
}

void Checker::tell_store(uint32_t pc) const
{
    uint32_t v = 0;
    if (!read32(o_.store_at, v) || v != o_.store_value)
        return;
    std::string s = fmt("ovrin-sim: watch: 0x%08x stored at 0x%08x at %llu instructions by:\n", v, o_.store_at,
                        (unsigned long long)m_.instructions());
    Chain chain = chain_here(pc, false);
    s += chain_text(chain);
    s += stack_calls_text(cpu_.reg(13));
    s += registers_text();
    std::fputs(s.c_str(), stderr);
}

std::string Checker::registers_text() const
{
    std::string s = "  registers:";
    for (unsigned i = 0; i < 13; i++)
        s += fmt("%s r%u=%08x", i == 7 ? "\n            " : "", i, cpu_.reg(i));
    s += "\n";
    // What the registers point into: the objects a stale pointer came from.
    for (unsigned i = 0; i < 13; i++) {
        uint32_t v = cpu_.reg(i), pa = 0;
        if (v < ram_base_ + delta_ || !kernel_walk(v, pa))
            continue;
        const Object *o = heap_->object_near(pa + delta_);
        uint32_t va = pa + delta_;
        if (!o || va - o->va >= std::max(o->size, o->room))
            continue;
        s += fmt("  r%u points %u bytes into the %s at 0x%08x (%s), allocated by:\n", i, va - o->va, kind_of(o->kind),
                 o->va, o->freed ? "freed" : "allocated");
        s += chain_text(o->alloc);
        if (o->freed)
            s += "  and freed by:\n" + chain_text(o->free);
    }
    return s;
}

std::string Checker::stack_calls_text(uint32_t sp) const
{
    // The walk gave up early: what the stack holds that could be return
    // addresses (a word in the text just after a call), innermost first.
    std::string s;
    uint32_t top = (sp + abi::thread_size) & ~(abi::thread_size - 1);
    unsigned shown = 0;
    for (uint32_t at = sp; at + 4 <= top && shown < 24; at += 4) {
        uint32_t w;
        if (!read32(at, w) || !k_.in_text(w) || (w & 3))
            continue;
        auto call = k_.word(w - 4);
        // BL, BLX (immediate), BLX (register)
        if (!call || !((*call & 0x0f000000u) == 0x0b000000u || (*call & 0xfe000000u) == 0xfa000000u ||
                       (*call & 0x0ffffff0u) == 0x012fff30u))
            continue;
        if (!shown++)
            s += "  return addresses on the stack:\n";
        s += fmt("    [<%08x>] %s (sp+%u)\n", w, k_.describe(w).c_str(), at - sp);
    }
    return s;
}

std::string Checker::object_text(const Object &o, uint32_t va) const
{
    std::string s = fmt("  the %s at 0x%08x: %u bytes", kind_of(o.kind), o.va, o.size);
    if (o.room > o.size)
        s += fmt(" in %u", o.room);
    if (o.cache) {
        std::string name = read_string(cache_word(o.cache, abi::cache_name));
        s += fmt(" of the cache \"%s\"", name.c_str());
    }
    s += o.held ? ", freed (held back from reuse)" : o.freed ? ", freed" : ", allocated";
    uint32_t off = va - o.va;
    if (va >= o.va && off < o.size)
        s += fmt("; the access is %u bytes into it\n", off);
    else if (va >= o.va)
        s += fmt("; the access is %u bytes past its end\n", off - o.size);
    else
        s += "\n";
    s += "  allocated by:\n" + chain_text(o.alloc);
    if (o.freed)
        s += "  freed by:\n" + chain_text(o.free);
    return s;
}

void Checker::report_access(uint32_t pc, uint32_t va, uint32_t pa, unsigned size, bool write, uint32_t bad, Code why,
                            const char *device)
{
    std::string head, details;
    if (device) {
        head = fmt("device DMA: %s: a %u-byte %s at physical 0x%08x by %s", what_of(why), size,
                   write ? "write" : "read", pa, device);
        details += fmt("  its byte at physical 0x%08x first; the processor, which started it, was at:\n", bad);
        // The device runs when the kernel's store to its registers starts it.
        details += chain_text(chain_here(cpu_.reg(15) - 8, false));
        pa = bad;
    } else {
        head = fmt("%s: a %u-byte %s at 0x%08x by %s", what_of(why), size, write ? "write" : "read", va,
                   k_.describe(pc).c_str());
        uint32_t sp = cpu_.reg(13), stack = sp & ~(abi::thread_size - 1), ti_task = 0;
        read32(stack + abi::ti_task, ti_task);
        details += fmt("  physical 0x%08x, in the task at 0x%08x (stack 0x%08x):\n", pa, ti_task, stack);
        Chain chain = chain_here(pc, false);
        details += chain_text(chain);
        if (chain.n < 3)
            details += stack_calls_text(sp);
        details += registers_text();
    }
    const Object *o = nullptr;
    if (why == Code::vmalloc_tail || why == Code::freed_vmalloc) {
        o = device ? nullptr : heap_->area_at(va);
        if (!o)
            o = heap_->area_of_page(pa);
        if (o && !(va >= o->va && va < o->va + o->room + 4096))
            va = o->va + o->size + (pa & 4095) - (o->size & 4095);
    } else if (why != Code::freed_page) {
        o = heap_->object_near(pa + delta_);
        va = pa + delta_;
    }
    if (o)
        details += object_text(*o, va);
    if (why == Code::freed_page || why == Code::freed_vmalloc) {
        if (const FreedPages *f = heap_->freed_pages_at(pa)) {
            details += fmt("  the block of %u pages at physical 0x%08x, freed by:\n", f->pages, f->pa);
            details += chain_text(f->free);
        }
    }
    fail(head, details);
}

void Checker::report_free(uint32_t pc, uint32_t va, Heap::FreeCheck verdict, const Object *o, const Chain &chain,
                          const char *how)
{
    (void)pc;
    const char *what = verdict == Heap::FreeCheck::double_free ? "double free"
                       : verdict == Heap::FreeCheck::inside    ? "free of an address inside an object"
                                                               : "free of an address never allocated";
    std::string details = fmt("  %s(0x%08x), called from:\n", how, va) + chain_text(chain);
    if (o)
        details += object_text(*o, va);
    fail(fmt("%s: %s(0x%08x)", what, how, va), details);
}

std::string Checker::class_text(unsigned c) const
{
    static const char *kinds[] = {"mutex", "rw-semaphore", "rt-mutex"};
    const LockClass &lc = locks_.cls(c);
    std::string s = kinds[unsigned(lc.kind)];
    if (lc.by_site)
        return s + " initialised at " + k_.describe(lc.site) +
               (lc.via[0]
                    ? " (called from " + k_.describe(lc.via[0]) + (lc.via[1] ? ", " + k_.describe(lc.via[1]) : "") + ")"
                    : "");
    return s + " " + k_.describe(lc.site);
}

void Checker::report_inversion(const std::vector<OrderEdge> &cycle)
{
    const OrderEdge &now = cycle.front();
    std::string head = "lock order inversion: " + class_text(now.to) + " taken while holding " + class_text(now.from);
    std::string details = fmt("  this task holds %s, taken at %s, and takes %s:\n", class_text(now.from).c_str(),
                              k_.describe(now.held_at).c_str(), class_text(now.to).c_str());
    details += chain_text(now.chain);
    for (size_t i = 1; i < cycle.size(); i++) {
        const OrderEdge &e = cycle[i];
        details += fmt("  the other order, taken before: %s while holding %s (taken at %s):\n",
                       class_text(e.to).c_str(), class_text(e.from).c_str(), k_.describe(e.held_at).c_str());
        details += chain_text(e.chain);
    }
    fail(head, details);
}

std::string Checker::live_report(size_t top) const
{
    if (!heap_)
        return "";
    // The allocator's entry and the two calls above it tell the sites
    // apart; the chain printed is the first object's, as far as kept.
    std::vector<LiveSite> sites = heap_->live_sites(3, top);
    std::string s = fmt("ovrin-sim: check: the %zu allocation sites holding the most memory now:\n", sites.size());
    for (const LiveSite &site : sites) {
        s += fmt("  %llu bytes in %u, each a %s", (unsigned long long)site.bytes, site.objects, kind_of(site.kind));
        if (site.cache) {
            std::string name = read_string(cache_word(site.cache, abi::cache_name));
            s += fmt(" of the cache \"%s\"", name.c_str());
        }
        s += ", allocated by:\n" + chain_text(site.chain);
    }
    return s;
}

} // namespace sim::check
