// /proc benchmarks: a whole read of /proc/self/stat (open, read, close)
// by a process, as a process lister does it for every process.
#include "bench.h"

#include "../unit/fs/proc/proc_fixture.h"
#include "../unit/kernel/child_fixture.h"

#include <ovrin/file.h>

namespace {
constinit const proctest::mount *bench_mount = nullptr;
constinit unsigned long bench_bytes = 0;
} // namespace

OVTEST(bench, proc_self_stat_read)
{
	proctest::mount m;
	ASSERT_EQ(m.error, 0);
	bench_mount = &m;
	bench_bytes = 0;
	in_child([] {
		static char text[512];
		constexpr unsigned int READS = 64;
		// The first walk builds the dentries every later one finds.
		bench_mount->read("self/stat", text, sizeof(text));
		ovbench_start();
		for (unsigned int i = 0; i < READS; i++)
			bench_bytes += (unsigned long)(bench_mount->read("self/stat", text, sizeof(text)));
		ovbench_stop("proc.self_stat_read", READS, "read");
	});
	bench_mount = nullptr;
	ovbench_keep(bench_bytes);
	EXPECT_GT(bench_bytes, 0UL);
}
