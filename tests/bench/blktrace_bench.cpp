// Block I/O tracing and the power events: a block record written into a
// running trace's relay buffer from its trace point, a classic "blk"
// line's formatting, an enabled "cpu_idle" record and the idle trace
// point while it is off.
#include "bench.h"
#include "../unit/fs/debugfs_fixture.h"

#include <ovrin/bio.h>
#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/blkdev.h>
#include <ovrin/blktrace.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mutex.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/sched.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_block.h>
#include <ovrin/trace_power.h>
#include <ovrin/trace_seq.h>

namespace {

constinit struct request_queue bench_q;
constinit struct bio bench_bio;
constinit struct trace_array line_tr;
constinit struct trace_iterator line_iter;
alignas(8) constinit unsigned char line_rec[64];

u64 bench_clock_ns;

u64 bench_clock(void)
{
	return bench_clock_ns += 100;
}

} // namespace

OVTEST(bench, blktrace_relay_record)
{
	debugfstest::ensure_registered();
	// The block layer's directory, where this image made none.
	if (IS_ERR_OR_NULL(blk_debugfs_root))
		blk_debugfs_root = debugfs_create_dir("block", nullptr);
	ASSERT_TRUE(!IS_ERR_OR_NULL(blk_debugfs_root));
	mutex_init(&bench_q.debugfs_mutex);
	struct blk_user_trace_setup buts = {};
	buts.buf_size = 64 * 1024;
	buts.buf_nr = 4;
	char name[] = "benchq";
	ASSERT_EQ(blk_trace_setup(&bench_q, name, MKDEV(240, 0), nullptr, ovtest_user(&buts).cast<char>()), 0);
	ASSERT_EQ(blk_trace_startstop(&bench_q, 1), 0);
	bench_bio.bi_iter.bi_sector = 8;
	bench_bio.bi_iter.bi_size = 4096;
	trace_block_bio_queue(&bench_q, &bench_bio);
	constexpr unsigned n = 1000;
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		trace_block_bio_queue(&bench_q, &bench_bio);
	ovbench_stop("blktrace.relay_record", n, "record");
	EXPECT_EQ(bench_q.blk_trace->sequence, n + 1);
	EXPECT_EQ(blk_trace_remove(&bench_q), 0);
}

OVTEST(bench, blktrace_classic_line)
{
	line_iter.tr = &line_tr;
	line_iter.ent = reinterpret_cast<struct trace_entry *>(line_rec);
	line_iter.ent->type = TRACE_BLK;
	line_iter.ent->pid = 1;
	line_iter.ts = 12345678901234ULL;
	auto *rec = reinterpret_cast<struct blk_io_trace *>(line_rec);
	rec->action = BLK_TA_ISSUE | BLK_TC_ACT(BLK_TC_READ);
	rec->sector = 1000;
	rec->bytes = 4096;
	rec->device = MKDEV(240, 0);
	const u32 saved = blk_tracer_flags.val;
	blk_tracer_flags.val = 0x1;
	constexpr unsigned n = 200;
	unsigned handled = 0;
	ovbench_start();
	for (unsigned i = 0; i < n; i++) {
		trace_seq_init(&line_iter.seq);
		handled += blk_tracer_print_line(&line_iter) == TRACE_TYPE_HANDLED;
	}
	ovbench_stop("blktrace.classic_line", n, "line");
	blk_tracer_flags.val = saved;
	EXPECT_EQ(handled, n);
}

OVTEST(bench, power_cpu_idle_record)
{
	early_trace_init();
	ASSERT_EQ(event_trace_init(), 0);
	ASSERT_EQ(tracing_update_buffers(), 0);
	tracing_reset_online_cpus(&global_trace.array_buffer);
	ring_buffer_set_clock(global_trace.array_buffer.buffer, bench_clock);
	struct trace_event_file file = {};
	file.event_call = &event_cpu_idle;
	file.tr = &global_trace;
	file.flags = EVENT_FILE_FL_ENABLED;
	INIT_LIST_HEAD(&file.triggers);
	auto probe = reinterpret_cast<void (*)(void *, unsigned int, unsigned int)>(event_cpu_idle.event_class->probe);
	probe(&file, 1, 0);
	constexpr unsigned n = 2000;
	ovbench_start();
	for (unsigned i = 0; i < n; i++)
		probe(&file, 1, 0);
	ovbench_stop("power.cpu_idle_record", n, "record");
	tracing_reset_online_cpus(&global_trace.array_buffer);

	// The idle loop's site while the event is off: eight per round.
	constexpr unsigned rounds = 500;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		trace_cpu_idle(1, i);
		trace_cpu_idle(2, i);
		trace_cpu_idle(3, i);
		trace_cpu_idle(4, i);
		trace_cpu_idle(5, i);
		trace_cpu_idle(6, i);
		trace_cpu_idle(7, i);
		trace_cpu_idle(8, i);
	}
	ovbench_stop("power.cpu_idle_disabled_site", rounds * 8, "site");
}
