// The heap's records: objects handed out and given back, the frees that
// are faults, the quarantine's bounds, page blocks and vmalloc areas, each
// kept in step with the shadow.
#include "heap.h"

#include <gtest/gtest.h>

namespace sim::check {
namespace {

constexpr uint32_t BASE = 0x00000000, DELTA = 0xc0000000;
constexpr uint32_t VA = DELTA + 0x100000;

struct HeapTest : testing::Test {
    Shadow shadow{BASE, 16 << 20};
    Heap heap{shadow, DELTA, {1024, 4}};

    Object kmalloc(uint32_t va, uint32_t size, uint32_t room)
    {
        Object o;
        o.va = va;
        o.size = size;
        o.room = room;
        o.cache = 0xc7000000;
        return o;
    }
    Code code_at(uint32_t va)
    {
        uint32_t bad;
        Code why{};
        EXPECT_TRUE(shadow.check(va - DELTA, 1, bad, why)) << std::hex << va;
        return why;
    }
    bool accessible(uint32_t va, uint32_t len)
    {
        uint32_t bad;
        Code why;
        return !shadow.check(va - DELTA, len, bad, why);
    }
};

TEST_F(HeapTest, AFreeIsGoodOnceOnTheObjectsOwnAddress)
{
    heap.allocated(kmalloc(VA, 13, 32));
    const Object *o;
    EXPECT_EQ(heap.check_free(VA, &o), Heap::FreeCheck::ok);
    EXPECT_EQ(heap.check_free(VA + 8, &o), Heap::FreeCheck::inside);
    EXPECT_EQ(o->va, VA);
    EXPECT_EQ(heap.check_free(VA + 64, &o), Heap::FreeCheck::not_allocated);
    heap.freed(VA, {}, false);
    EXPECT_EQ(heap.check_free(VA, &o), Heap::FreeCheck::double_free);
    EXPECT_EQ(code_at(VA), Code::freed_object);
    EXPECT_EQ(code_at(VA + 20), Code::freed_object);
}

TEST_F(HeapTest, ATypesafeObjectStaysReadableWhenFreed)
{
    heap.allocated(kmalloc(VA, 64, 64));
    heap.freed(VA, {}, true);
    EXPECT_TRUE(accessible(VA, 64));
    const Object *o;
    EXPECT_EQ(heap.check_free(VA, &o), Heap::FreeCheck::double_free);
}

TEST_F(HeapTest, AnObjectHandedOutAgainForgetsTheOneBefore)
{
    heap.allocated(kmalloc(VA, 64, 64));
    heap.freed(VA, {}, false);
    heap.allocated(kmalloc(VA, 20, 32));
    EXPECT_TRUE(accessible(VA, 20));
    EXPECT_EQ(code_at(VA + 20), Code::tail);
    const Object *o;
    EXPECT_EQ(heap.check_free(VA, &o), Heap::FreeCheck::ok);
    EXPECT_EQ(o->size, 20u);
}

TEST_F(HeapTest, AResizedObjectMovesItsEnd)
{
    heap.allocated(kmalloc(VA, 13, 64));
    heap.resized(VA, 64);
    EXPECT_TRUE(accessible(VA, 64));
    heap.resized(VA, 3);
    EXPECT_EQ(code_at(VA + 3), Code::tail);
}

TEST_F(HeapTest, TheQuarantineGivesBackTheOldestPastEitherBound)
{
    for (uint32_t i = 0; i < 6; i++) {
        heap.allocated(kmalloc(VA + 64 * i, 64, 64));
        heap.freed(VA + 64 * i, {}, false);
    }
    uint32_t q = 0;
    for (uint32_t i = 0; i < 4; i++) {
        heap.hold(VA + 64 * i);
        EXPECT_FALSE(heap.release(q)) << i;
    }
    // A fifth object passes the count.
    heap.hold(VA + 256);
    ASSERT_TRUE(heap.release(q));
    EXPECT_EQ(q, VA);
    EXPECT_FALSE(heap.release(q));
    // A large one passes the bytes: as many go as it takes.
    Object big = kmalloc(VA + 0x10000, 900, 1024);
    heap.allocated(big);
    heap.freed(big.va, {}, false);
    heap.hold(big.va);
    std::vector<uint32_t> out;
    while (heap.release(q))
        out.push_back(q);
    EXPECT_EQ(out, (std::vector<uint32_t>{VA + 64, VA + 128, VA + 192, VA + 256}));
    EXPECT_EQ(heap.held_objects(), 1u);
    // Given back, an object's memory is still freed memory.
    EXPECT_EQ(code_at(VA + 64), Code::freed_object);
}

TEST_F(HeapTest, ACachesHeldObjectsGoBackTogether)
{
    Object a = kmalloc(VA, 32, 32), b = kmalloc(VA + 32, 32, 32);
    b.cache = 0xc7001000;
    for (const Object &o : {a, b}) {
        heap.allocated(o);
        heap.freed(o.va, {}, false);
        heap.hold(o.va);
    }
    EXPECT_EQ(heap.release_cache(0xc7001000), std::vector<uint32_t>{VA + 32});
    EXPECT_EQ(heap.held_objects(), 1u);
}

TEST_F(HeapTest, HeldMemoryPutToOtherUseIsNeverGivenBack)
{
    // No room at all: whatever is held is to go back at once.
    Heap h{shadow, DELTA, {0, 0}};
    for (uint32_t va : {VA, VA + 64}) {
        h.allocated(kmalloc(va, 64, 64));
        h.freed(va, {}, false);
        h.hold(va);
    }
    // The first one's page went to other use meanwhile (the kernel had it
    // back some other way): giving it back again would free it twice.
    h.pages_allocated(VA - DELTA, 1, false);
    h.allocated(kmalloc(VA + 64, 64, 64));
    h.freed(VA + 64, {}, false);
    h.hold(VA + 64);
    uint32_t q = 0;
    ASSERT_TRUE(h.release(q));
    EXPECT_EQ(q, VA + 64);
    EXPECT_FALSE(h.release(q));
}

TEST_F(HeapTest, PagesFreedAndHandedOutAgain)
{
    heap.pages_freed(0x200000, 4, {});
    EXPECT_EQ(code_at(DELTA + 0x203ffc), Code::freed_page);
    ASSERT_NE(heap.freed_pages_at(0x201000), nullptr);
    heap.pages_allocated(0x201000, 1, false);
    EXPECT_TRUE(accessible(DELTA + 0x201000, 4096));
    // What is left of the block stays known as freed.
    EXPECT_EQ(heap.freed_pages_at(0x201000), nullptr);
    ASSERT_NE(heap.freed_pages_at(0x200000), nullptr);
    EXPECT_EQ(heap.freed_pages_at(0x200000)->pages, 1u);
    ASSERT_NE(heap.freed_pages_at(0x202000), nullptr);
    EXPECT_EQ(heap.freed_pages_at(0x202000)->pages, 2u);
    // An allocator's pages are not accessible until it hands parts out.
    heap.pages_allocated(0x202000, 1, true);
    EXPECT_EQ(code_at(DELTA + 0x202000), Code::slab_unused);
}

TEST_F(HeapTest, ObjectsTakenFromASlabBeforeItsCallReturnedStay)
{
    // A call takes two pages for a new slab; an interrupt that comes before
    // the call returns (when the pages become the slab's) gets objects out
    // of it, one still held, one given back.
    heap.pages_allocated(0x204000, 2, false);
    heap.allocated(kmalloc(DELTA + 0x205800, 872, 1024));
    heap.allocated(kmalloc(DELTA + 0x205000, 100, 1024));
    heap.freed(DELTA + 0x205000, {}, false);
    heap.pages_allocated(0x204000, 2, true);
    EXPECT_TRUE(accessible(DELTA + 0x205800, 872));
    EXPECT_EQ(code_at(DELTA + 0x205800 + 872), Code::tail);
    EXPECT_EQ(code_at(DELTA + 0x205000), Code::freed_object);
    EXPECT_EQ(code_at(DELTA + 0x204000), Code::slab_unused);
    const Object *o;
    EXPECT_EQ(heap.check_free(DELTA + 0x205800, &o), Heap::FreeCheck::ok);
    EXPECT_EQ(heap.check_free(DELTA + 0x205000, &o), Heap::FreeCheck::double_free);
}

TEST_F(HeapTest, ATypesafeObjectFreedBeforeItsSlabWasRegisteredStaysReadable)
{
    // The interrupt that took an object of a typesafe cache out of a new
    // slab gives it back before the call that made the slab returns:
    // readers may still read it after the slab's pages are registered.
    heap.pages_allocated(0x204000, 1, false);
    heap.allocated(kmalloc(DELTA + 0x204100, 60, 64));
    heap.freed(DELTA + 0x204100, {}, true);
    heap.pages_allocated(0x204000, 1, true);
    EXPECT_TRUE(accessible(DELTA + 0x204100, 60));
    EXPECT_EQ(code_at(DELTA + 0x204100 + 60), Code::tail);
    EXPECT_EQ(code_at(DELTA + 0x204000), Code::slab_unused);
    const Object *o;
    EXPECT_EQ(heap.check_free(DELTA + 0x204100, &o), Heap::FreeCheck::double_free);
    // Handed out again and given back for good, it is freed memory.
    heap.allocated(kmalloc(DELTA + 0x204100, 60, 64));
    heap.freed(DELTA + 0x204100, {}, false);
    heap.pages_allocated(0x204000, 1, true);
    EXPECT_EQ(code_at(DELTA + 0x204100), Code::freed_object);
}

TEST_F(HeapTest, AVmallocAreaEndsAtItsSize)
{
    const uint32_t area = 0xe0800000;
    heap.area_allocated(area, 5003, {0x300000, 0x305000}, {});
    EXPECT_TRUE(accessible(DELTA + 0x300000, 4096));
    EXPECT_TRUE(accessible(DELTA + 0x305000, 5003 - 4096));
    EXPECT_EQ(code_at(DELTA + 0x305000 + 5003 - 4096), Code::tail);
    EXPECT_EQ(code_at(DELTA + 0x305000 + 1000), Code::vmalloc_tail);
    ASSERT_NE(heap.area_at(area + 4100), nullptr);
    EXPECT_EQ(heap.area_of_page(0x305123)->va, area);
    EXPECT_TRUE(heap.area_freed(area, {}));
    EXPECT_FALSE(heap.area_freed(area, {}));
    EXPECT_EQ(code_at(DELTA + 0x300000), Code::freed_vmalloc);
}

TEST_F(HeapTest, AReportFindsTheObjectAnAccessPastItsEndBelongsTo)
{
    heap.allocated(kmalloc(VA, 13, 32));
    ASSERT_NE(heap.object_near(VA + 13), nullptr);
    EXPECT_EQ(heap.object_near(VA + 40)->va, VA);
    EXPECT_EQ(heap.object_near(VA - 4), nullptr);
}

// What is still allocated, by the first frames of its chain: objects of
// one site add up whatever their callers further out, a freed one and a
// held one count no more, vmalloc areas count with them, the largest
// sites come first and the count asked for is the most given.
TEST_F(HeapTest, LiveSitesAddUpWhatIsStillAllocatedByWhereItWasMade)
{
    auto chain = [](std::initializer_list<uint32_t> pcs) {
        Chain c;
        for (uint32_t pc : pcs)
            c.push(pc);
        return c;
    };
    struct {
        uint32_t size;
        Chain alloc;
        bool freed, held;
    } const rows[] = {
        {100, chain({0x10, 0x20, 0x30, 0x40}), false, false},
        {100, chain({0x10, 0x20, 0x30, 0x99}), false, false}, // same site, other caller
        {500, chain({0x10, 0x20, 0x30, 0x40}), true, false},  // freed
        {500, chain({0x10, 0x20, 0x30, 0x40}), true, true},   // freed and held back
        {150, chain({0x10, 0x21, 0x30}), false, false},
        {10, chain({0x11}), false, false},
    };
    uint32_t va = VA;
    for (const auto &r : rows) {
        Object o = kmalloc(va, r.size, 512);
        o.alloc = r.alloc;
        heap.allocated(o);
        if (r.freed)
            heap.freed(va, chain({0x50}), false);
        if (r.held)
            heap.hold(va);
        va += 512;
    }
    heap.area_allocated(DELTA + 0x800000, 4096, {0x800000}, chain({0x60, 0x61}));
    heap.area_allocated(DELTA + 0x900000, 4096, {0x900000}, chain({0x60, 0x61}));
    heap.area_freed(DELTA + 0x900000, chain({0x70}));

    std::vector<LiveSite> sites = heap.live_sites(3, 10);
    ASSERT_EQ(sites.size(), 4u);
    EXPECT_EQ(sites[0].bytes, 4096u);
    EXPECT_EQ(sites[0].objects, 1u);
    EXPECT_EQ(sites[0].kind, ObjKind::vmalloc);
    EXPECT_EQ(sites[1].bytes, 200u);
    EXPECT_EQ(sites[1].objects, 2u);
    EXPECT_EQ(sites[1].chain.n, 3u);
    EXPECT_EQ(sites[1].cache, 0xc7000000u);
    EXPECT_EQ(sites[2].bytes, 150u);
    EXPECT_EQ(sites[3].bytes, 10u);
    EXPECT_EQ(heap.live_sites(3, 2).size(), 2u);
}

} // namespace
} // namespace sim::check
