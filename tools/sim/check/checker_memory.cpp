// The memory checks' side of the hooks (checker.h): what each allocator
// entry and return means for the heap's records and the shadow, the
// quarantine's exchange of objects, and the checks of accesses and DMA.
#include "checker.h"

#include "checker_internal.h"
#include "kernel_abi.h"
#include "machine.h"

namespace sim::check {

namespace abi = sim_check_abi;

namespace {

constexpr uint32_t PAGE = 4096;

bool is_object(uint32_t p)
{
    return p > abi::zero_size_ptr;
}

// The page block of a request of size bytes.
uint32_t block_of(uint32_t size)
{
    uint32_t b = PAGE;
    while (b < size)
        b <<= 1;
    return b;
}

// Calls whose nested page requests may be new slabs, to be handed out in
// parts: what became a slab is known when the call returns.
bool makes_slabs(Role r)
{
    switch (r) {
    case Role::kmalloc:
    case Role::kmalloc_sized:
    case Role::cache_alloc:
    case Role::krealloc:
    case Role::alloc_bulk:
        return true;
    default:
        return false;
    }
}

} // namespace

Chain Checker::outer_chain(const Task &t) const
{
    for (const Pending &p : t.calls)
        if (p.hook->family == Family::memory)
            return p.chain;
    return {};
}

bool Checker::page_pa(uint32_t page, uint32_t &pa) const
{
    uint32_t map = 0;
    if (!read32(mem_map_sym_, map) || !map || page < map || (page - map) % abi::page_size_bytes)
        return false;
    uint64_t off = uint64_t((page - map) / abi::page_size_bytes) * PAGE;
    if (off >= m_.ram_size())
        return false;
    pa = ram_base_ + uint32_t(off);
    return true;
}

// A word of the page descriptor of the frame at pa.
bool Checker::page_word(uint32_t pa, unsigned off, uint32_t &v) const
{
    uint32_t map = 0;
    if (!read32(mem_map_sym_, map) || !map)
        return false;
    return read32(map + ((pa - ram_base_) / PAGE) * abi::page_size_bytes + off, v);
}

// The cache of the slab the linear-map address va lies in.
bool Checker::slab_cache_of(uint32_t va, uint32_t &cache) const
{
    uint32_t pa = va - delta_, flags = 0, head = 0;
    if (!page_word(pa, abi::page_compound_head, head))
        return false;
    uint32_t map = 0;
    read32(mem_map_sym_, map);
    uint32_t page = map + ((pa - ram_base_) / PAGE) * abi::page_size_bytes;
    if (head & 1)
        page = head & ~1u;
    if (!read32(page + abi::page_flags, flags) || !(flags & (1u << abi::page_slab_bit)))
        return false;
    return read32(page + abi::page_slab_cache, cache) && cache;
}

uint32_t Checker::cache_word(uint32_t cache, unsigned off) const
{
    uint32_t v = 0;
    read32(cache + off, v);
    return v;
}

// Physical address of a kernel virtual one, by the kernel's own page
// table (a vmalloc area need not be in the running task's yet).
bool Checker::kernel_walk(uint32_t va, uint32_t &pa) const
{
    uint32_t l1 = 0, l2 = 0;
    if (!read32(pgd_ + (va >> 20) * 4, l1))
        return false;
    if ((l1 & 3) == 2) {
        pa = (l1 & 0xfff00000u) | (va & 0x000fffffu);
        return true;
    }
    if ((l1 & 3) != 1)
        return false;
    uint32_t table = (l1 & 0xfffffc00u) + delta_;
    if (!read32(table + ((va >> 12) & 0xff) * 4, l2) || (l2 & 3) == 0)
        return false;
    pa = (l2 & 3) == 1 ? (l2 & 0xffff0000u) | (va & 0xffffu) : (l2 & 0xfffff000u) | (va & 0xfffu);
    return true;
}

void Checker::page_block_freed(uint32_t pa, uint32_t pages, const Chain &chain)
{
    tell_watched("freed as pages", pa + delta_, pages * PAGE, chain);
    heap_->pages_freed(pa, pages, chain);
    uint32_t end = 0;
    if (read32(lowmem_end_, end) && pa + delta_ < end)
        forget_memory(pa + delta_, pages * PAGE);
}

// A free of a slab or large object: the verdict, and the object's memory
// freed when it was a good one.
void Checker::check_free(Task &t, uint32_t va, const Chain &chain, const char *how)
{
    const Object *o = nullptr;
    Heap::FreeCheck v = heap_->check_free(va, &o);
    if (v != Heap::FreeCheck::ok) {
        // The allocators' own work (and their own cases' frees the kernel
        // refuses on purpose) is theirs.
        bool theirs = false;
        for (const Pending &p : t.calls)
            theirs |= p.hook->role == Role::internal;
        if (!theirs)
            report_free(chain.n ? chain.pc[0] : 0, va, v, o, chain, how);
        return;
    }
    bool readable = o->cache && (cache_word(o->cache, abi::cache_flags) & abi::slab_typesafe_by_rcu);
    uint32_t len = std::max(o->size, o->room);
    tell_watched("freed", va, len, chain);
    heap_->freed(va, chain, readable);
    forget_memory(va, len);
}

HookAction Checker::memory_entry(Task &t, const Hook &h, uint32_t pc, uint32_t &target)
{
    bool outer = t.memory == 0;
    if (outer && o_.sleep)
        sleep_check(t, h, pc);
    if (!o_.memory || !report_.empty()) {
        push(t, h, pc, {});
        return HookAction::run;
    }
    if (h.role == Role::cache_free && t.inj.releasing) {
        // One of the objects the checks give back for a cache's destroy.
        t.inj.releasing = false;
        push(t, h, pc, outer_chain(t));
        return HookAction::run;
    }
    if (h.role == Role::cache_destroy) {
        auto inject = [&] {
            uint32_t q = t.inj.todo.back();
            t.inj.todo.pop_back();
            cpu_.set_reg(0, t.inj.cache);
            cpu_.set_reg(1, q);
            cpu_.set_reg(14, pc);
            t.inj.releasing = true;
            target = cache_free_fn_;
            return HookAction::jump;
        };
        if (t.inj.active && t.inj.at == pc) {
            if (!t.inj.todo.empty())
                return inject();
            for (unsigned r : {0u, 1u, 2u, 3u, 12u, 14u})
                cpu_.set_reg(r, t.inj.saved[r]);
            t.inj.active = false;
        } else if (!t.inj.active) {
            std::vector<uint32_t> held = heap_->release_cache(cpu_.reg(0));
            if (!held.empty()) {
                t.inj.active = true;
                t.inj.at = pc;
                t.inj.cache = cpu_.reg(0);
                t.inj.todo = std::move(held);
                for (unsigned r = 0; r < 15; r++)
                    t.inj.saved[r] = cpu_.reg(r);
                return inject();
            }
        }
    }
    Chain chain = outer ? chain_here(pc, true) : outer_chain(t);
    uint32_t r0 = cpu_.reg(0), r1 = cpu_.reg(1), r2 = cpu_.reg(2);
    bool hold = outer && o_.quarantine.objects > 0;
    std::vector<uint32_t> blocks;
    switch (h.role) {
    case Role::kfree:
    case Role::cache_free: {
        uint32_t va = h.role == Role::kfree ? r0 : r1;
        if (!is_object(va) || (h.role == Role::cache_free && !r0))
            break;
        const Object *o = nullptr;
        bool page_backed = heap_->check_free(va, &o) == Heap::FreeCheck::ok && o->kind == ObjKind::large;
        bool readable = o && o->cache && (cache_word(o->cache, abi::cache_flags) & abi::slab_typesafe_by_rcu);
        check_free(t, va, chain, h.name);
        // A free the kernel traces goes as asked: its event names it.
        uint32_t tp = h.role == Role::kfree ? trace_kfree_ : trace_cache_free_, traced = 0;
        if (tp)
            read32(tp + abi::tracepoint_enabled, traced);
        if (!report_.empty() || page_backed || readable || !hold || traced)
            break;
        // Held back: the kernel gives back an older held object instead,
        // or nothing (a free of null, which it ignores).
        heap_->hold(va);
        uint32_t q = 0;
        bool give = heap_->release(q);
        const Object *qo = nullptr;
        if (give)
            heap_->check_free(q, &qo);
        if (h.role == Role::kfree) {
            cpu_.set_reg(0, give ? q : 0);
        } else {
            cpu_.set_reg(0, give && qo ? qo->cache : 0);
            cpu_.set_reg(1, give ? q : 0);
        }
        break;
    }
    case Role::free_bulk:
        for (uint32_t i = 0; i < r1 && i < 4096; i++) {
            uint32_t va = 0;
            if (read32(r2 + 4 * i, va) && is_object(va))
                check_free(t, va, chain, h.name);
        }
        break;
    case Role::page_free:
    case Role::page_free_one: {
        uint32_t pa;
        if (page_pa(r0, pa))
            blocks = {pa, h.role == Role::page_free && r1 < 12 ? 1u << r1 : 1u};
        break;
    }
    case Role::page_free_addr:
        if (r0 && r1 < 12)
            blocks = {r0 - delta_, 1u << r1};
        break;
    case Role::page_free_list: {
        uint32_t node = 0;
        read32(r0, node);
        for (unsigned n = 0; node && node != r0 && n < 65536; n++) {
            uint32_t pa;
            // A page's list entry is its second word.
            if (page_pa(node - 4, pa)) {
                blocks.push_back(pa);
                blocks.push_back(1);
            }
            if (!read32(node, node))
                break;
        }
        break;
    }
    case Role::vfree: {
        // vfree is built on __vfree: the outer call is the free.
        bool nested = false;
        for (const Pending &q : t.calls)
            nested |= q.hook->role == Role::vfree;
        if (!r0 || nested)
            break;
        const Object *a = heap_->area_at(r0);
        if (a && a->va == r0 && a->freed) {
            report_free(pc, r0, Heap::FreeCheck::double_free, a, chain, h.name);
            break;
        }
        uint32_t len = a && a->va == r0 ? a->room : 0;
        if (heap_->area_freed(r0, chain)) {
            forget_memory(r0, len);
            for (uint32_t g = 0; g < len; g += 1024)
                cpu_.watch_changed(r0 + g);
        }
        break;
    }
    default:
        break;
    }
    push(t, h, pc, chain);
    t.calls.back().blocks = std::move(blocks);
    return HookAction::run;
}

void Checker::memory_return(Task &t, Pending &p)
{
    if (!o_.memory || !report_.empty())
        return;
    uint32_t r0 = cpu_.reg(0);
    const Hook &h = *p.hook;
    // The pages it took that became slabs: not accessible but for the
    // objects handed out of them.
    if (makes_slabs(h.role))
        for (size_t i = 0; i + 1 < p.blocks.size(); i += 2) {
            uint32_t flags = 0;
            if (page_word(p.blocks[i], abi::page_flags, flags) && (flags & (1u << abi::page_slab_bit))) {
                tell_watched("made a slab", p.blocks[i] + delta_, p.blocks[i + 1] * PAGE, p.chain);
                heap_->pages_allocated(p.blocks[i], p.blocks[i + 1], true);
            }
        }
    Object o;
    o.alloc = p.chain;
    switch (h.role) {
    case Role::kmalloc:
    case Role::kmalloc_sized:
    case Role::cache_alloc:
    case Role::kmalloc_large: {
        if (!is_object(r0))
            return;
        o.va = r0;
        uint32_t cache = 0;
        if (h.role == Role::kmalloc_large) {
            o.size = p.a[0];
            o.room = PAGE << (p.a[2] < 12 ? p.a[2] : 0);
            o.kind = ObjKind::large;
        } else if (h.role == Role::cache_alloc) {
            o.cache = p.a[0];
            o.size = cache_word(o.cache, abi::cache_object_size);
            o.room = cache_word(o.cache, abi::cache_size);
            o.kind = ObjKind::cache;
        } else if (slab_cache_of(r0, cache)) {
            o.cache = cache;
            o.size = h.role == Role::kmalloc ? p.a[0] : p.a[2];
            o.room = cache_word(cache, abi::cache_size);
        } else {
            o.size = p.a[0];
            o.room = block_of(o.size);
            o.kind = ObjKind::large;
        }
        tell_watched("allocated", o.va, std::max(o.size, o.room), o.alloc);
        heap_->allocated(std::move(o));
        return;
    }
    case Role::krealloc:
        if (is_object(r0) && r0 == p.a[0])
            heap_->resized(r0, p.a[1]);
        return;
    case Role::ksize: {
        const Object *obj = nullptr;
        if (is_object(p.a[0]) && heap_->check_free(p.a[0], &obj) == Heap::FreeCheck::ok && r0 > obj->size)
            heap_->resized(p.a[0], r0);
        return;
    }
    case Role::alloc_bulk:
        for (uint32_t i = 0; i < r0 && i < 4096; i++) {
            uint32_t va = 0;
            if (!read32(p.a[3] + 4 * i, va) || !is_object(va))
                continue;
            Object b;
            b.alloc = p.chain;
            b.va = va;
            b.cache = p.a[0];
            b.size = cache_word(b.cache, abi::cache_object_size);
            b.room = cache_word(b.cache, abi::cache_size);
            b.kind = ObjKind::cache;
            tell_watched("allocated", b.va, std::max(b.size, b.room), b.alloc);
            heap_->allocated(std::move(b));
        }
        return;
    case Role::page_alloc:
    case Role::page_alloc_one:
    case Role::page_isolate: {
        uint32_t pa;
        if (!r0)
            return;
        uint32_t page = h.role == Role::page_isolate ? p.a[0] : r0;
        uint32_t order = h.role == Role::page_alloc_one ? 0 : h.role == Role::page_alloc ? p.a[1] : p.a[1];
        if (order >= 12 || !page_pa(page, pa))
            return;
        tell_watched("allocated as pages", pa + delta_, PAGE << order, p.chain);
        heap_->pages_allocated(pa, 1u << order, false);
        for (auto it = t.calls.rbegin(); it != t.calls.rend(); ++it)
            if (it->hook->family == Family::memory) {
                if (makes_slabs(it->hook->role)) {
                    it->blocks.push_back(pa);
                    it->blocks.push_back(1u << order);
                }
                break;
            }
        return;
    }
    case Role::page_free:
    case Role::page_free_one:
    case Role::page_free_addr:
    case Role::page_free_list:
        for (size_t i = 0; i + 1 < p.blocks.size(); i += 2) {
            uint32_t pa = p.blocks[i], pages = p.blocks[i + 1], refs = 1, flags = 0;
            if (!page_word(pa, abi::page_refcount, refs))
                continue;
            if (!refs) {
                page_block_freed(pa, pages, p.chain);
            } else if (pages > 1 && page_word(pa, abi::page_flags, flags) && !(flags & (1u << abi::page_head_bit))) {
                // Someone else holds the first page: the rest went back.
                page_block_freed(pa + PAGE, pages - 1, p.chain);
            }
        }
        return;
    case Role::memblock_reserve:
        // The boot allocator's memory is not checked: whole eights, since
        // it packs its blocks (a 4-byte aligned one starts in the eight
        // another ends in).
        if (!r0 && p.a[1])
            shadow_->allow(p.a[0] & ~7u, (p.a[1] + (p.a[0] & 7) + 7) & ~7u);
        return;
    case Role::vmalloc: {
        if (!r0)
            return;
        uint32_t size = p.a[0];
        std::vector<uint32_t> pages;
        // With the MMU off (the unit image) an area's addresses are RAM of
        // the same numbers, which the page allocator hands out as well:
        // such areas are not checked.
        uint32_t flat = 0;
        if (cpu_.translate(r0, flat) && flat == r0)
            return;
        for (uint32_t off = 0; off < size; off += PAGE) {
            // The kernel's table maps it (a task's table gets an area's
            // mapping at its first touch).
            uint32_t pa = 0;
            pages.push_back(kernel_walk(r0 + off, pa) ? pa & ~(PAGE - 1) : 0);
        }
        heap_->area_allocated(r0, size, std::move(pages), p.chain);
        for (uint32_t g = 0; g < ((size + PAGE - 1) & ~(PAGE - 1)); g += 1024)
            cpu_.watch_changed(r0 + g);
        return;
    }
    default:
        return;
    }
}

void Checker::access(uint32_t pc, uint32_t va, uint32_t pa, unsigned size, bool write, bool user)
{
    if (!report_.empty())
        return;
    // A store to any byte of the watched word.
    if (write && store_pa_ && pa < store_pa_ + 4 && store_pa_ < pa + size)
        tell_store(pc);
    uint32_t bad;
    Code why;
    if (!shadow_->check(pa, size, bad, why))
        return;
    // An aligned word load that starts inside an object may take the
    // rest of its word too: the kernel's copy routines read a misaligned
    // source as aligned words (which can never fault), so the bytes past
    // an object's end in its last word are read and not used.  A read is
    // caught from the first word wholly past the end, a write to the byte.
    if (!write && size == 4 && !(pa & 3) && bad != pa && why == Code::tail)
        return;
    bool freed = why == Code::freed_object || why == Code::freed_page || why == Code::freed_vmalloc;
    // User space reaches only whole pages: what lies past an object in
    // them is not the kernel's business, freed memory is.
    if (user && !freed)
        return;
    if (const Task *t = find_task(cpu_.reg(13)); t && t->memory)
        return;
    // With the MMU off (the unit image), an address of the vmalloc range
    // is RAM of the same number that the page allocator also hands out:
    // not checked (start as VMALLOC_START has it: past the linear map,
    // with 8 MiB between, on an 8 MiB boundary).
    uint32_t end = 0;
    if (va == pa && read32(lowmem_end_, end) && va >= ((end + (8u << 20)) & ~((8u << 20) - 1)))
        return;
    report_access(pc, va + (bad - pa), bad, size, write, bad, why);
}

void Checker::dma(uint32_t pa, size_t len, bool write, const char *device)
{
    if (!report_.empty())
        return;
    uint32_t bad;
    Code why;
    if (!shadow_->check(pa, uint32_t(len), bad, why))
        return;
    report_access(0, bad + delta_, pa, unsigned(len), write, bad, why, device);
}

} // namespace sim::check
