// Terminals on the unit tests' fixture line: canonical input from the flip
// buffers to a read, per character; a 4 KiB write through the default
// discipline with output processing, per byte; and one reference to a
// line's discipline taken and dropped.
#include "bench.h"
#include "../unit/drivers/tty/tty_fixture.h"

#include <uapi/ovrin/termios.h>

namespace {

constexpr int LINE_LEN = 64;
constexpr int NLINES = 64;

} // namespace

OVTEST(bench, tty_canonical_input)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	static unsigned char line[LINE_LEN];
	memset(line, 'c', sizeof line);
	line[LINE_LEN - 1] = '\n';
	char buf[LINE_LEN];
	ssize_t total = 0;
	ovbench_start();
	for (int i = 0; i < NLINES; i++) {
		lines[0].out_len = 0;
		inject(0, line, LINE_LEN);
		total += f.read(buf, sizeof buf);
	}
	ovbench_stop("tty.canonical_input", NLINES * LINE_LEN, "char");
	ovbench_keep(total);
	EXPECT_EQ(total, ssize_t(NLINES * LINE_LEN));
}

OVTEST(bench, tty_write_4k_processed)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	static char text[4096];
	for (int i = 0; i < 4096; i++)
		text[i] = (i % LINE_LEN) == LINE_LEN - 1 ? '\n' : char('a' + i % 26);
	lines[0].out_len = 0;
	ovbench_start();
	ssize_t n = f.write(text, sizeof text);
	ovbench_stop("tty.write_4k_opost", sizeof text, "byte");
	ovbench_keep(n);
	EXPECT_EQ(n, ssize_t(sizeof text));
}

OVTEST(bench, tty_ldisc_reference)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	constexpr int N = 1000;
	int got = 0;
	ovbench_start();
	for (int i = 0; i < N; i++) {
		struct tty_ldisc *ld = tty_ldisc_ref(f.tty());
		got += ld != nullptr;
		tty_ldisc_deref(ld);
	}
	ovbench_stop("tty.ldisc_ref", N, "reference");
	ovbench_keep(got);
	EXPECT_EQ(got, N);
}
