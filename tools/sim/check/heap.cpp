// The allocations the memory checks know of (heap.h).
#include "heap.h"

#include <algorithm>

namespace sim::check {

namespace {

constexpr uint32_t PAGE = 4096;

uint32_t span(const Object &o)
{
    return std::max(o.size, o.room);
}

} // namespace

// Records of memory now in other use go: an object the memory held
// before, freed or not (then the kernel reused it while it was still
// handed out, which the frees would have shown), leaves the quarantine too.
void Heap::forget_objects(uint32_t va, uint32_t len)
{
    auto it = objects_.upper_bound(va);
    if (it != objects_.begin() && std::prev(it)->second.va + span(std::prev(it)->second) > va)
        --it;
    while (it != objects_.end() && it->first < va + len) {
        if (it->second.held)
            held_bytes_ -= span(it->second);
        it = objects_.erase(it);
    }
}

void Heap::allocated(Object o)
{
    forget_objects(o.va, span(o));
    o.freed = o.held = o.readable = false;
    shadow_.object(pa_of(o.va), o.size, o.room);
    objects_[o.va] = std::move(o);
}

void Heap::resized(uint32_t va, uint32_t size)
{
    auto it = objects_.find(va);
    if (it == objects_.end() || it->second.freed)
        return;
    Object &o = it->second;
    o.size = size;
    if (o.room < size)
        o.room = size;
    shadow_.object(pa_of(va), o.size, o.room);
}

Heap::FreeCheck Heap::check_free(uint32_t va, const Object **found) const
{
    *found = nullptr;
    auto it = objects_.upper_bound(va);
    if (it == objects_.begin())
        return FreeCheck::not_allocated;
    const Object &o = std::prev(it)->second;
    if (va >= o.va + span(o))
        return FreeCheck::not_allocated;
    *found = &o;
    if (o.va != va)
        return FreeCheck::inside;
    return o.freed ? FreeCheck::double_free : FreeCheck::ok;
}

void Heap::freed(uint32_t va, const Chain &chain, bool keep_readable)
{
    auto it = objects_.find(va);
    if (it == objects_.end())
        return;
    Object &o = it->second;
    o.freed = true;
    o.readable = keep_readable;
    o.free = chain;
    if (!keep_readable)
        shadow_.deny(pa_of(va), span(o), Code::freed_object);
}

void Heap::hold(uint32_t va)
{
    auto it = objects_.find(va);
    if (it == objects_.end() || it->second.held)
        return;
    it->second.held = true;
    held_.push_back(va);
    held_bytes_ += span(it->second);
}

bool Heap::release(uint32_t &out)
{
    while (!held_.empty() && (held_.size() > limits_.objects || held_bytes_ > limits_.bytes)) {
        uint32_t va = held_.front();
        held_.pop_front();
        auto it = objects_.find(va);
        if (it == objects_.end() || !it->second.held)
            continue; // its memory went to other use
        it->second.held = false;
        held_bytes_ -= span(it->second);
        out = va;
        return true;
    }
    return false;
}

std::vector<uint32_t> Heap::release_cache(uint32_t cache)
{
    std::vector<uint32_t> out;
    std::deque<uint32_t> keep;
    for (uint32_t va : held_) {
        auto it = objects_.find(va);
        if (it == objects_.end() || !it->second.held)
            continue;
        if (it->second.cache != cache) {
            keep.push_back(va);
            continue;
        }
        it->second.held = false;
        held_bytes_ -= span(it->second);
        out.push_back(va);
    }
    held_.swap(keep);
    return out;
}

void Heap::pages_allocated(uint32_t pa, uint32_t pages, bool owned)
{
    uint32_t len = pages * PAGE;
    // Pages become a slab when the call that took them returns, after
    // their own allocation forgot what they held before: the objects in
    // them now are the slab's, handed out meanwhile to an interrupt that
    // came before that call returned, and stay.
    if (!owned)
        forget_objects(va_of(pa), len);
    auto it = freed_pages_.upper_bound(pa);
    if (it != freed_pages_.begin() && std::prev(it)->second.pa + std::prev(it)->second.pages * PAGE > pa)
        --it;
    while (it != freed_pages_.end() && it->first < pa + len) {
        FreedPages f = it->second;
        it = freed_pages_.erase(it);
        // What is left of a larger block given back stays known.
        if (f.pa < pa)
            freed_pages_[f.pa] = {f.pa, (pa - f.pa) / PAGE, f.free};
        if (f.pa + f.pages * PAGE > pa + len) {
            uint32_t rest = pa + len;
            freed_pages_[rest] = {rest, (f.pa + f.pages * PAGE - rest) / PAGE, f.free};
            break;
        }
    }
    if (!owned) {
        shadow_.allow(pa, len);
        return;
    }
    shadow_.deny(pa, len, Code::slab_unused);
    uint32_t va = va_of(pa);
    for (auto it = objects_.lower_bound(va); it != objects_.end() && it->first < va + len; ++it) {
        const Object &o = it->second;
        if (!o.freed || o.readable)
            shadow_.object(pa_of(o.va), o.size, o.room);
        else
            shadow_.deny(pa_of(o.va), span(o), Code::freed_object);
    }
}

void Heap::pages_freed(uint32_t pa, uint32_t pages, const Chain &chain)
{
    shadow_.deny(pa, pages * PAGE, Code::freed_page);
    freed_pages_[pa] = {pa, pages, chain};
}

void Heap::area_allocated(uint32_t va, uint32_t size, std::vector<uint32_t> pages, const Chain &chain)
{
    uint32_t len = uint32_t(pages.size()) * PAGE;
    auto it = areas_.upper_bound(va);
    if (it != areas_.begin() && std::prev(it)->first + std::prev(it)->second.room > va)
        --it;
    while (it != areas_.end() && it->first < va + len)
        it = areas_.erase(it);
    for (size_t i = 0; i < pages.size(); i++) {
        uint32_t done = uint32_t(i) * PAGE;
        if (!pages[i])
            continue;
        if (size >= done + PAGE) {
            shadow_.allow(pages[i], PAGE);
            continue;
        }
        uint32_t rest = size > done ? size - done : 0;
        shadow_.allow(pages[i], rest);
        uint32_t denied = (rest + 7) & ~7u;
        shadow_.deny(pages[i] + denied, PAGE - denied, Code::vmalloc_tail);
    }
    Object o;
    o.va = va;
    o.size = size;
    o.room = len;
    o.kind = ObjKind::vmalloc;
    o.alloc = chain;
    o.pages = std::move(pages);
    areas_[va] = std::move(o);
}

bool Heap::area_freed(uint32_t va, const Chain &chain)
{
    auto it = areas_.find(va);
    if (it == areas_.end() || it->second.freed)
        return false;
    Object &o = it->second;
    o.freed = true;
    o.free = chain;
    for (uint32_t pa : o.pages)
        if (pa)
            shadow_.deny(pa, PAGE, Code::freed_vmalloc);
    return true;
}

const Object *Heap::area_at(uint32_t va) const
{
    auto it = areas_.upper_bound(va);
    if (it == areas_.begin())
        return nullptr;
    const Object &o = std::prev(it)->second;
    // The guard page after an area is the area's too, for a report.
    return va < o.va + o.room + PAGE ? &o : nullptr;
}

const Object *Heap::area_of_page(uint32_t pa) const
{
    uint32_t page = pa & ~(PAGE - 1);
    for (const auto &a : areas_)
        if (std::find(a.second.pages.begin(), a.second.pages.end(), page) != a.second.pages.end())
            return &a.second;
    return nullptr;
}

const Object *Heap::object_near(uint32_t va) const
{
    auto it = objects_.upper_bound(va);
    if (it == objects_.begin())
        return nullptr;
    const Object &o = std::prev(it)->second;
    return va - o.va < span(o) + PAGE ? &o : nullptr;
}

const FreedPages *Heap::freed_pages_at(uint32_t pa) const
{
    auto it = freed_pages_.upper_bound(pa);
    if (it == freed_pages_.begin())
        return nullptr;
    const FreedPages &f = std::prev(it)->second;
    return pa < f.pa + f.pages * PAGE ? &f : nullptr;
}

std::vector<LiveSite> Heap::live_sites(unsigned frames, size_t top) const
{
    std::map<std::vector<uint32_t>, LiveSite> by_site;
    auto add = [&](const Object &o) {
        if (o.freed)
            return;
        unsigned n = std::min<unsigned>(frames, o.alloc.n);
        std::vector<uint32_t> key(o.alloc.pc.begin(), o.alloc.pc.begin() + n);
        auto [it, fresh] = by_site.try_emplace(std::move(key));
        LiveSite &site = it->second;
        if (fresh) {
            site.chain = o.alloc;
            site.chain.n = uint8_t(n);
            site.cache = o.cache;
            site.kind = o.kind;
        }
        site.bytes += o.size;
        site.objects++;
    };
    for (const auto &[va, o] : objects_)
        add(o);
    for (const auto &[va, o] : areas_)
        add(o);
    std::vector<LiveSite> sites;
    sites.reserve(by_site.size());
    for (auto &[key, site] : by_site)
        sites.push_back(site);
    std::sort(sites.begin(), sites.end(), [](const LiveSite &a, const LiveSite &b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.objects > b.objects;
    });
    if (sites.size() > top)
        sites.resize(top);
    return sites;
}

} // namespace sim::check
