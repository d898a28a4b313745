// Futexes: keys name the same word wherever it is mapped (a shared file
// page at two addresses gives one key; private words of two spaces give
// two), the wake-op's operations and comparisons (an out-of-range shift
// is cut to its low five bits and reported), and a timed wait ended by a
// signal restarts with its first deadline.
#include "ovtest.h"
#include "../mm/user_mm.h"
#include "actors.h"
#include "time/time_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/futex.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mmap.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/time.h>

#include "../../../kernel/futex/futex.h"

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long RW = VM_READ | VM_WRITE;

union futex_key key_of(unsigned long addr, bool shared, enum futex_access rw, int *err)
{
	union futex_key key = FUTEX_KEY_INIT;
	*err = get_futex_key(user_ptr<u32>(addr), shared, &key, rw);
	return key;
}

} // namespace

OVTEST(futex, one_file_page_at_two_addresses_is_one_key)
{
	user_mm um;
	// The scripted file's page, as the page cache holds it: index 5 of an
	// inode's mapping.
	static struct inode inode;
	static struct address_space mapping;
	inode = {};
	mapping = {};
	mapping.host = &inode;
	struct page *page = um.file_page();
	page->mapping = &mapping;
	page->index = 5;
	// Read-only, so that nothing dirties the page: a key for reading.
	ASSERT_TRUE(um.add(BASE, BASE + P, VM_READ | VM_SHARED, &mmtest::scripted_ops) != nullptr);
	ASSERT_TRUE(um.add(BASE + 8 * P, BASE + 9 * P, VM_READ | VM_SHARED, &mmtest::scripted_ops) != nullptr);
	ASSERT_TRUE(um.add(BASE + 16 * P, BASE + 17 * P, RW) != nullptr);
	EXPECT_EQ(um.fault(BASE, 0), 0u);
	EXPECT_EQ(um.fault(BASE + 8 * P, 0), 0u);
	EXPECT_EQ(um.fault(BASE + 16 * P, FAULT_WRITE), 0u);

	int err1, err2;
	union futex_key a = key_of(BASE + 0x40, true, FUTEX_READ, &err1);
	union futex_key b = key_of(BASE + 8 * P + 0x40, true, FUTEX_READ, &err2);
	EXPECT_EQ(err1, 0);
	EXPECT_EQ(err2, 0);
	EXPECT_TRUE(match_futex(&a, &b));
	EXPECT_EQ(a.both.offset, 0x40u | FUT_OFF_INODE);
	EXPECT_EQ(a.shared.pgoff, 5ul);
	// The inode keeps its number: a later look-up finds the same one.
	EXPECT_TRUE(inode.i_sequence != 0);
	u64 seq = inode.i_sequence;
	union futex_key c = key_of(BASE + 0x44, true, FUTEX_READ, &err1);
	EXPECT_EQ(inode.i_sequence, seq);
	EXPECT_FALSE(match_futex(&a, &c));
	EXPECT_EQ(futex_hash_index(&a), futex_hash_index(&b));
	// A word that must be written is refused on a read-only page.
	key_of(BASE + 0x40, true, FUTEX_WRITE, &err1);
	EXPECT_EQ(err1, -EFAULT);

	// An anonymous page is named by the space and address, marked shared.
	union futex_key anon = key_of(BASE + 16 * P + 8, true, FUTEX_READ, &err1);
	EXPECT_EQ(err1, 0);
	EXPECT_EQ(anon.both.offset, 8u | FUT_OFF_MMSHARED);
	EXPECT_TRUE(anon.private_.mm == um.mm());
	EXPECT_EQ(anon.private_.address, BASE + 16 * P);

	// Refused before any page is touched.
	key_of(BASE + 2, true, FUTEX_READ, &err1);
	EXPECT_EQ(err1, -EINVAL);
	key_of(BASE + 4 * P, true, FUTEX_READ, &err1);
	EXPECT_EQ(err1, -EFAULT);
	page->mapping = nullptr;
}

OVTEST(futex, private_words_of_two_spaces_are_two_keys)
{
	user_mm outer;
	int err;
	union futex_key a = key_of(BASE + 12, false, FUTEX_READ, &err);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(a.both.offset, 12u);
	union futex_key b;
	{
		user_mm inner;
		b = key_of(BASE + 12, false, FUTEX_READ, &err);
	}
	EXPECT_FALSE(match_futex(&a, &b));
	union futex_key again = key_of(BASE + 12, false, FUTEX_READ, &err);
	EXPECT_TRUE(match_futex(&a, &again));
}

OVTEST(futex, wake_op_operations_and_comparisons)
{
	static const struct {
		const char *row;
		unsigned int op, shift, oparg;
		int old, expect;
	} ops[] = {
		{"set", 0, 0, 9, 3, 9},
		{"add", 1, 0, 9, 3, 12},
		{"add a negative operand", 1, 0, 0xfff, 3, 2},
		{"or", 2, 0, 0x10, 3, 0x13},
		{"and not", 3, 0, 1, 3, 2},
		{"xor", 4, 0, 6, 3, 5},
		{"or a shifted bit", 2, 1, 4, 0, 0x10},
		{"a shift of 40 is one of 8", 0, 1, 40, 0, 0x100},
	};
	for (const auto &r : ops) {
		t->context = r.row;
		int word = r.old, old = -1;
		unsigned int encoded = r.op << 28 | r.shift << 31 | r.oparg << 12;
		ovtest_capture_start();
		EXPECT_EQ(futex_atomic_op_inuser(encoded, &old, ovtest_user(&word).cast<u32>()), 0);
		ovtest_capture_stop();
		EXPECT_EQ(old, r.old);
		EXPECT_EQ(word, r.expect);
		if (r.oparg == 40)
			EXPECT_LOGGED("futex_wake_op: ");
	}
	t->context = "an unknown operation";
	int word = 3, old = -1;
	EXPECT_EQ(futex_atomic_op_inuser(5u << 28, &old, ovtest_user(&word).cast<u32>()), -ENOSYS);
	EXPECT_EQ(word, 3);

	// Each comparison with the old value one below, equal to and one
	// above its argument, which is sign-extended from 12 bits.
	static const struct {
		const char *row;
		unsigned int cmp;
		int below, equal, above;
	} cmps[] = {
		{"equal", 0, 0, 1, 0},	       {"not equal", 1, 1, 0, 1},
		{"less", 2, 1, 0, 0},	       {"greater or equal", 3, 0, 1, 1},
		{"less or equal", 4, 1, 1, 0}, {"greater", 5, 0, 0, 1},
	};
	static const int args[] = {3, -3, 2047, -2048};
	for (const auto &r : cmps) {
		t->context = r.row;
		for (int arg : args) {
			const unsigned int op = r.cmp << 24 | (unsigned(arg) & 0xfff);
			EXPECT_EQ(futex_wake_op_compare(op, arg - 1), r.below);
			EXPECT_EQ(futex_wake_op_compare(op, arg), r.equal);
			EXPECT_EQ(futex_wake_op_compare(op, arg + 1), r.above);
		}
	}
	t->context = "unknown";
	EXPECT_EQ(futex_wake_op_compare(6u << 24, 0), -ENOSYS);
	t->context = nullptr;
}

namespace {

struct wait_state {
	u32 word;
	struct __kernel_timespec timeout;
	long ret;
	long (*restart_fn)(struct restart_block *);
};
wait_state ws;

void timed_wait_step()
{
	current->flags &= ~PF_KTHREAD;
	current->sighand->action[SIGUSR2 - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8000);
	ws.ret = sys_futex(ovtest_user(&ws.word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, 0, ovtest_user(&ws.timeout).addr(),
			   user_ptr<u32>(), 0);
	ws.restart_fn = current->restart_block.fn;
	flush_signals(current);
	current->sighand->action[SIGUSR2 - 1].sa.sa_handler = SIG_DFL;
	current->flags |= PF_KTHREAD;
}

void restart_step()
{
	ws.ret = current->restart_block.fn(&current->restart_block);
}

} // namespace

OVTEST(futex, a_signalled_timed_wait_restarts_with_its_deadline)
{
	actors::scene s;
	time_test::fake_time ft(1000000000);
	constexpr u64 MS = 1000000;
	ws = {};
	ws.timeout = {1, 0};
	s.run(s.B, timed_wait_step);
	ft.advance(300 * MS);
	hrtimer_run_queues();
	actors::settle();
	ASSERT_TRUE(s.B.busy());
	kernel_siginfo_t info = {};
	info.si_signo = SIGUSR2;
	info.si_code = SI_QUEUE;
	EXPECT_EQ(send_sig_info(SIGUSR2, &info, s.B), 0);
	actors::settle();
	ASSERT_TRUE(!s.B.busy());
	EXPECT_EQ(ws.ret, long(-ERESTART_RESTARTBLOCK));
	EXPECT_TRUE(ws.restart_fn != do_no_restart_syscall);
	// The restart waits to the first deadline, not a second from now.
	s.run(s.B, restart_step);
	ft.advance(700 * MS - 1);
	hrtimer_run_queues();
	actors::settle();
	EXPECT_TRUE(s.B.busy());
	ft.advance(1);
	hrtimer_run_queues();
	actors::settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(ws.ret, long(-ETIMEDOUT));
}
