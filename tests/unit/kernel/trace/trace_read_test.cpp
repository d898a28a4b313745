// Reading an instance's "trace" file while its writers go on.
#include "trace_files_fixture.h"
#include "ovtest.h"

#include <ovrin/fs_services.h>
#include <ovrin/trace.h>

OVTEST(trace_files, reading_trace_ends_while_a_writer_keeps_writing)
{
	trace_files f("ovt-live");
	ASSERT_TRUE(f.i.tr != nullptr);
	u64 ns = 1000;
	for (int n = 0; n < 20; n++)
		ASSERT_TRUE(f.i.write(TRACE_FN, sizeof(struct ftrace_entry), ns += 10) != nullptr);
	struct file *r = f.open("ovt-live/trace");
	ASSERT_TRUE(!IS_ERR(r));
	// Small reads, and between two of them the writer adds more than
	// one read takes.
	char *buf = trace_files::text();
	loff_t pos = 0;
	long n;
	int reads = 0;
	while ((n = vfs_read(r, ovtest_user(buf), 96, &pos)) > 0 && ++reads < 400) {
		f.i.write(TRACE_FN, sizeof(struct ftrace_entry), ns += 10);
		f.i.write(TRACE_FN, sizeof(struct ftrace_entry), ns += 10);
	}
	EXPECT_EQ(n, 0l);
	EXPECT_LT(reads, 400);
	debugfstest::mount::close(r);
	EXPECT_TRUE(f.i.write(TRACE_FN, sizeof(struct ftrace_entry), ns += 10) != nullptr);
}
