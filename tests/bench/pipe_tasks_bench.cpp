// Pipes between two tasks: bandwidth with 64 KiB writes against 64 KiB
// reads, and a one-byte round trip each way through two pipes.  Both ends
// are kernel threads calling vfs_read and vfs_write (the calls' path past
// the descriptor lookup), so each hand-over is a real sleep, wake-up and
// context switch.
#include "bench.h"

#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/sched.h>
#include "../unit/image/image.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr unsigned CHUNKS = 32;
constexpr unsigned TRIPS = 256;

struct file *there[2], *back[2];
unsigned long go, done;
ssize_t moved;
char wbuf[CHUNK], rbuf[CHUNK];

void wait_for_go()
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(go))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

ssize_t put(struct file *f, const char *buf, size_t len)
{
	return vfs_write(f, ovtest_user(buf), len, nullptr);
}

ssize_t get(struct file *f, char *buf, size_t len)
{
	return vfs_read(f, ovtest_user(buf), len, nullptr);
}

int bulk_writer(void *)
{
	wait_for_go();
	ovbench_start();
	for (unsigned i = 0; i < CHUNKS; i++)
		moved += put(there[1], wbuf, CHUNK);
	done++;
	return 0;
}

int bulk_reader(void *)
{
	wait_for_go();
	size_t total = 0;
	while (total < CHUNKS * CHUNK) {
		ssize_t r = get(there[0], rbuf, CHUNK);
		if (r <= 0)
			break;
		total += size_t(r);
	}
	ovbench_stop("pipe.bandwidth_64k_two_tasks", total, "byte");
	done++;
	return 0;
}

int pinger(void *)
{
	wait_for_go();
	char c = 'p';
	ovbench_start();
	for (unsigned i = 0; i < TRIPS; i++) {
		moved += put(there[1], &c, 1);
		moved += get(back[0], &c, 1);
	}
	ovbench_stop("pipe.round_trip_1byte_two_tasks", TRIPS, "round trip");
	done++;
	return 0;
}

int ponger(void *)
{
	wait_for_go();
	char c;
	for (unsigned i = 0; i < TRIPS; i++) {
		moved += get(there[0], &c, 1);
		moved += put(back[1], &c, 1);
	}
	done++;
	return 0;
}

void run_pair(int (*a)(void *), int (*b)(void *))
{
	init_pipe_fs();
	BUG_ON(create_pipe_files(there, 0) || create_pipe_files(back, 0));
	go = done = 0;
	moved = 0;
	struct task_struct *t[2] = {unit_thread_create(a, nullptr, 0), unit_thread_create(b, nullptr, 0)};
	BUG_ON(IS_ERR(t[0]) || IS_ERR(t[1]));
	schedule(); // both wait for go
	go = 1;
	wake_up_process(t[0]);
	wake_up_process(t[1]);
	schedule(); // returns once both have ended
	struct file *ends[] = {there[0], there[1], back[0], back[1]};
	for (struct file *f : ends)
		__fput_sync(f);
}

} // namespace

OVTEST(bench, pipe_bandwidth_64k_between_two_tasks)
{
	run_pair(bulk_writer, bulk_reader);
	EXPECT_EQ(done, 2ul);
	EXPECT_EQ(moved, ssize_t(CHUNKS * CHUNK));
}

OVTEST(bench, pipe_round_trip_between_two_tasks)
{
	run_pair(pinger, ponger);
	EXPECT_EQ(done, 2ul);
	EXPECT_EQ(moved, ssize_t(4 * TRIPS));
}
