// The early debug console above the UART: chunking of early_write and the
// "earlyprintk" option's registration.  The UART routines themselves are
// replaced here by a recorder (this image does not link them), so each
// printascii call shows up as one chunk.
#include "ovtest.h"

#include <asm/debug-ll.h>
#include <ovrin/console.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "../../../kernel/printk/log_fixture.h"

namespace {

struct recorder {
	unsigned calls;
	unsigned lengths[8];
	char text[512];
	unsigned used;
} rec;

void reset_recorder()
{
	memset(&rec, 0, sizeof rec);
}

} // namespace

extern "C" void printascii(const char *s)
{
	if (!s)
		return;
	unsigned n = strlen(s);
	if (rec.calls < ARRAY_SIZE(rec.lengths))
		rec.lengths[rec.calls] = n;
	rec.calls++;
	for (unsigned i = 0; i < n && rec.used < sizeof rec.text - 1; i++)
		rec.text[rec.used++] = s[i];
}

OVTEST(early_printk, write_goes_out_in_127_byte_chunks)
{
	static char text[300];
	for (unsigned i = 0; i < sizeof text; i++)
		text[i] = char('a' + i % 26);

	struct row {
		const char *name;
		unsigned n;
		unsigned calls;
		unsigned lengths[3];
	};
	static const row rows[] = {
		{"300 bytes", 300, 3, {127, 127, 46}},
		{"exactly one chunk", 127, 1, {127}},
		{"one byte over", 128, 2, {127, 1}},
		{"nothing", 0, 0, {}},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		reset_recorder();
		early_write(text, r.n);
		ASSERT_EQ(rec.calls, r.calls);
		for (unsigned i = 0; i < r.calls; i++)
			EXPECT_EQ(rec.lengths[i], r.lengths[i]);
		EXPECT_EQ(rec.used, r.n);
		EXPECT_EQ(memcmp(rec.text, text, r.n), 0);
	}
}

OVTEST(early_printk, nul_inside_text_ends_that_chunk)
{
	static const char text[] = "abc\0def";
	reset_recorder();
	early_write(text, 7);
	EXPECT_EQ(rec.calls, 1u);
	EXPECT_STREQ(rec.text, "abc");
}

OVTEST(early_printk, option_registers_boot_console)
{
	static logtest::ring_storage<12, 7> ring;
	logtest::isolated_log log(ring);

	const struct obs_kernel_param *opt = nullptr;
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (!strcmp(p->str, "earlyprintk"))
			opt = p;
	ASSERT_TRUE(opt != nullptr);
	EXPECT_EQ(opt->early, 1);
	EXPECT_STREQ(early_console_dev.name, "earlycon");
	EXPECT_EQ(early_console_dev.index, -1);
	EXPECT_EQ(early_console_dev.flags & (CONS_REPLAY | CONS_BOOT), CONS_REPLAY | CONS_BOOT);

	reset_recorder();
	EXPECT_EQ(opt->setup_func(nullptr), 0);
	EXPECT_TRUE(strstr(rec.text, "printk: bootconsole [earlycon0] enabled\n") != nullptr);

	reset_recorder();
	printk("early %s\n", "message");
	EXPECT_TRUE(strstr(rec.text, "] early message\n") != nullptr);
	EXPECT_EQ(unregister_console(&early_console_dev), 0);

	reset_recorder();
	printk("after\n");
	EXPECT_EQ(rec.calls, 0u);

	// early_printk writes to it directly, without the log.
	ASSERT_TRUE(early_console == &early_console_dev);
	u64 seq = prb_next_seq(prb);
	early_printk("direct %d\n", 7);
	EXPECT_STREQ(rec.text, "direct 7\n");
	EXPECT_EQ(prb_next_seq(prb), seq);
	early_console = nullptr;
	early_console_dev.index = -1;
}
