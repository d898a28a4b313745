// Bios and bio sets: which table an allocation gets, the pool behind the
// vector classes when the slab fails, caches shared between sets, chains
// that complete once with the first error (and without recursion), and the
// rescuer that keeps a stacked driver going when its pool runs dry.
#include "block_fixture.h"
#include "../kernel/actors.h"
#include "../mm/slab_hooks.h"

#include <ovrin/nmi.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/slub_def.h>
#include <ovrin/sprintf.h>

using namespace blocktest;

OVTEST(bio, allocation_table)
{
	memdisk_block_init();
	struct row {
		bool with_set;
		unsigned nr;
		bool null;
		unsigned pool_index; // the vector class + 1, 0 for inline or none
		bool inline_table;
	};
	static constexpr row rows[] = {
		{false, 0, false, 0, false},  {false, 1024, false, 0, true}, {false, 1025, true, 0, false},
		{true, 0, false, 0, false},   {true, 1, false, 0, true},     {true, 4, false, 0, true},
		{true, 5, false, 3, false},   {true, 16, false, 3, false},   {true, 17, false, 4, false},
		{true, 129, false, 6, false}, {true, 256, false, 6, false},  {true, 257, true, 0, false},
	};
	for (const row &r : rows) {
		struct bio *bio = bio_alloc_bioset(GFP_KERNEL, r.nr, r.with_set ? &fs_bio_set : nullptr);
		if (r.null) {
			EXPECT_EQ(bio, nullptr);
			continue;
		}
		ASSERT_TRUE(bio != nullptr);
		EXPECT_EQ(unsigned(bio->bi_max_vecs), r.nr);
		EXPECT_EQ(BVEC_POOL_IDX(bio), r.pool_index);
		EXPECT_EQ(bio->bi_pool, r.with_set ? &fs_bio_set : nullptr);
		if (r.inline_table)
			EXPECT_EQ(bio->bi_io_vec, bio->bi_inline_vecs);
		else if (r.nr == 0)
			EXPECT_EQ(bio->bi_io_vec, nullptr);
		EXPECT_EQ(atomic_read(&bio->__bi_cnt), 1);
		EXPECT_EQ(atomic_read(&bio->__bi_remaining), 1);
		bio_put(bio);
	}
}

// The slab's quick attempt fails: 17 vectors come from the largest class's
// pool, stored as index 6 with the capacity asked for, and go back to it.
OVTEST(bio, vectors_from_the_pool_when_the_slab_fails)
{
	memdisk_block_init();
	int pooled = fs_bio_set.bvec_pool.curr_nr;
	// The bio itself comes from its cache; the vector array fails there and
	// in the pool's own attempt.
	stub_slab_fail_from(1, 2);
	struct bio *bio = bio_alloc_bioset(GFP_KERNEL, 17, &fs_bio_set);
	stub_slab_fail_next(0);
	ASSERT_TRUE(bio != nullptr);
	EXPECT_EQ(BVEC_POOL_IDX(bio), 6u);
	EXPECT_EQ(bio->bi_max_vecs, 17);
	EXPECT_EQ(fs_bio_set.bvec_pool.curr_nr, pooled - 1);
	bio_put(bio);
	EXPECT_EQ(fs_bio_set.bvec_pool.curr_nr, pooled);
	// Without a vector pool a set gives no vectors at all.
	struct bio_set bare = {};
	ASSERT_EQ(bioset_init(&bare, 2, 0, 0), 0);
	EXPECT_EQ(bio_alloc_bioset(GFP_KERNEL, 1, &bare), nullptr);
	struct bio *none = bio_alloc_bioset(GFP_KERNEL, 0, &bare);
	ASSERT_TRUE(none != nullptr);
	bio_put(none);
	bioset_exit(&bare);
}

// Sets of one element size share a "bio-%d" cache: the first one's exit
// leaves it to the other, whose bios still come and go; after the last
// exit a set of that size makes it again.
OVTEST(bio, sets_share_caches_by_size)
{
	memdisk_block_init();
	struct bio_set a = {}, b = {}, c = {};
	ASSERT_EQ(bioset_init(&a, 2, 96, BIOSET_NEED_BVECS), 0);
	ASSERT_EQ(bioset_init(&b, 2, 96, 0), 0);
	EXPECT_EQ(a.bio_slab, b.bio_slab);
	bioset_exit(&a);
	EXPECT_EQ(a.bio_slab, nullptr);
	long before = stub_slab_outstanding();
	struct bio *bio = bio_alloc_bioset(GFP_KERNEL, 0, &b);
	ASSERT_TRUE(bio != nullptr);
	// The front pad is the owner's: the bio starts behind it.
	memset(reinterpret_cast<char *>(bio) - 96, 0x5a, 96);
	EXPECT_EQ(bio->bi_pool, &b);
	bio_put(bio);
	EXPECT_EQ(stub_slab_outstanding(), before);
	bioset_exit(&b);
	ASSERT_EQ(bioset_init(&c, 2, 96, 0), 0);
	bio = bio_alloc_bioset(GFP_KERNEL, 0, &c);
	ASSERT_TRUE(bio != nullptr);
	bio_put(bio);
	bioset_exit(&c);
}

OVTEST(bio, a_chain_ends_once_with_the_first_error)
{
	memdisk_block_init();
	struct ended e = {};
	struct bio *parent = bio_alloc(GFP_KERNEL, 0);
	parent->bi_private = &e;
	parent->bi_end_io = record_end;
	struct bio *children[3];
	for (struct bio *&child : children) {
		child = bio_alloc(GFP_KERNEL, 0);
		bio_chain(child, parent);
	}
	static constexpr blk_status_t statuses[] = {BLK_STATUS_IOERR, BLK_STATUS_OK, BLK_STATUS_NOTSUPP};
	for (int i = 0; i < 3; i++) {
		children[i]->bi_status = statuses[i];
		bio_endio(children[i]);
		EXPECT_EQ(e.calls, 0);
	}
	bio_endio(parent);
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(e.status, BLK_STATUS_IOERR);
	EXPECT_FALSE(bio_flagged(parent, BIO_CHAIN));
	bio_put(parent);
}

namespace {
int long_chain_ends;
void count_end(struct bio *bio)
{
	long_chain_ends++;
	bio_put(bio);
}
} // namespace

// Each bio the parent of the next: the last link's end walks 10,000
// parents up, which recursion would not survive on an 8 KiB stack.
OVTEST(bio, a_long_chain_ends_without_recursion)
{
	memdisk_block_init();
	constexpr int N = 10000;
	struct bio *root = bio_kmalloc(GFP_KERNEL, 0);
	ASSERT_TRUE(root != nullptr);
	root->bi_end_io = count_end;
	struct bio *prev = root;
	long_chain_ends = 0;
	for (int i = 1; i <= N; i++) {
		struct bio *b = bio_kmalloc(GFP_KERNEL, 0);
		ASSERT_TRUE(b != nullptr);
		bio_chain(b, prev);
		// Every parent has had its own completion: only the child's is
		// outstanding.
		bio_endio(prev);
		prev = b;
	}
	EXPECT_EQ(long_chain_ends, 0);
	prev->bi_status = BLK_STATUS_MEDIUM;
	bio_endio(prev);
	EXPECT_EQ(long_chain_ends, 1);
}

// --- The rescuer -------------------------------------------------------------

namespace {

struct memdisk *upper, *lower;
struct task_struct *submitter;
unsigned rescued; // lower bios submitted by a task other than the submitter
int wait_result;
struct page *rescue_page;

void note_submitter(struct memdisk *, struct bio *)
{
	if (current != submitter)
		rescued++;
}

void submit_through_upper()
{
	submitter = current;
	struct bio *bio = make_bio(upper, REQ_OP_WRITE, 0, &rescue_page, 1);
	stub_slab_fail_next(1000);
	wait_result = submit_bio_wait(bio);
	stub_slab_fail_next(0);
	bio_put(bio);
}

} // namespace

// A stacked memdisk cuts a bio into three clones from a pool of two while
// the slab fails: the third allocation would wait for clones only the
// waiting task would submit.  The set's rescuer submits them instead; the
// pool refills and the write finishes, every byte on the lower disk.
OVTEST(bio, the_rescuer_keeps_a_stacked_driver_going)
{
	actors::scene s;
	lower = disk({.name = "memdisk1", .capacity = 64, .on_submit = note_submitter});
	upper = disk(
		{.name = "memdisk2", .capacity = 32, .lower = lower, .lower_offset = 16, .pieces = 3, .pool_size = 2});
	ASSERT_TRUE(!IS_ERR(lower) && !IS_ERR(upper));
	rescue_page = alloc_page(GFP_KERNEL);
	fill(rescue_page, 3);
	rescued = 0;
	wait_result = 1;
	s.run(s.A, submit_through_upper);
	stub_slab_fail_next(0);
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(wait_result, 0);
	EXPECT_EQ(lower->nr_ops, 3u);
	EXPECT_GT(rescued, 0u);
	EXPECT_EQ(memcmp(memdisk_sector(lower, 16), page_address(rescue_page), PAGE_SIZE), 0);
	__free_page(rescue_page);
	memdisk_destroy(upper);
	memdisk_destroy(lower);
}

// --- Waiting --------------------------------------------------------------

namespace {

struct memdisk *slow;
int slow_result;
struct page *slow_page;

void submit_to_slow_disk()
{
	struct bio *bio = make_bio(slow, REQ_OP_READ, 0, &slow_page, 1);
	slow_result = submit_bio_wait(bio);
	bio_put(bio);
}

// Whether the detector's pass reports the task (other actors may sleep
// in the same state between their steps).
bool reported_hung(struct task_struct *task)
{
	char line[48];
	snprintf(line, sizeof line, "INFO: task %s:%d ", task->comm, task_pid_nr(task));
	ovtest_capture_start();
	check_hung_uninterruptible_tasks(sysctl_hung_task_timeout_secs);
	ovtest_capture_stop();
	return ovtest_captured_contains(line);
}

} // namespace

// A task waiting for a slow device wakes every half hung-task timeout, so
// the detector never takes it for a hung one; the wait still ends only
// with the I/O.
OVTEST(bio, a_long_wait_for_io_is_not_taken_for_a_hung_task)
{
	actors::scene s;
	unsigned long timeout = sysctl_hung_task_timeout_secs;
	int warnings = sysctl_hung_task_warnings;
	unsigned long taint = tainted_mask;
	tainted_mask &= ~(1UL << TAINT_DIE);
	sysctl_hung_task_timeout_secs = 2;
	sysctl_hung_task_warnings = 10;
	slow = disk({.name = "memdisk1", .capacity = 8, .completion = MEMDISK_COMPLETE_DEFERRED});
	ASSERT_TRUE(!IS_ERR(slow));
	slow_page = alloc_page(GFP_KERNEL);
	slow_result = 1;

	s.run(s.A, submit_to_slow_disk);
	EXPECT_TRUE(s.A.busy());
	EXPECT_FALSE(reported_hung(s.A.task));
	for (int round = 0; round < 3; round++) {
		actors::pass_ticks(HZ);
		actors::pass_ticks(HZ);
		EXPECT_FALSE(reported_hung(s.A.task));
	}
	EXPECT_TRUE(s.A.busy());
	EXPECT_EQ(slow_result, 1);

	memdisk_complete_deferred(slow);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(slow_result, 0);
	__free_page(slow_page);
	memdisk_destroy(slow);
	sysctl_hung_task_timeout_secs = timeout;
	sysctl_hung_task_warnings = warnings;
	tainted_mask = taint;
}
