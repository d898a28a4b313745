// Kernel log benchmarks: storing a message, the raw ring write and read,
// and a message's whole way to a console.
#include "bench.h"

#include <ovrin/printk.h>
#include <ovrin/string.h>

#include "../unit/kernel/printk/log_fixture.h"

namespace {

logtest::ring_storage<14, 9> ring;

void null_write(console *, const char *, unsigned)
{
}

} // namespace

OVTEST(bench, printk_store)
{
	logtest::isolated_log log(ring);
	constexpr unsigned rounds = 200;
	int n = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		n += printk(KERN_INFO "Memory: %luK/%luK available\n", 245760UL + i, 262144UL);
	ovbench_stop("printk.store_no_console", rounds, "message");
	ovbench_keep(n);
	EXPECT_GT(n, 0);
}

OVTEST(bench, prb_write_and_read)
{
	logtest::isolated_log log(ring);
	constexpr unsigned rounds = 400;
	static const char text[] = "usb 1-1: new high-speed USB device";
	const unsigned len = sizeof text - 1;

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		prb_reserved_entry e;
		printk_record r;
		prb_rec_init_wr(&r, len);
		if (!prb_reserve(&e, prb, &r))
			continue;
		memcpy(r.text_buf, text, len);
		r.info->text_len = u16(len);
		prb_final_commit(&e);
	}
	ovbench_stop("prb.reserve_commit_34", rounds, "record");

	printk_info info;
	char buf[64];
	printk_record r;
	prb_rec_init_rd(&r, &info, buf, sizeof buf);
	unsigned got = 0;
	ovbench_start();
	for (u64 seq = prb_first_valid_seq(prb); prb_read_valid(prb, seq, &r); seq = info.seq + 1)
		got++;
	ovbench_stop("prb.read_valid_34", got, "record");
	EXPECT_GT(got, 100u);
}

OVTEST(bench, printk_to_console)
{
	logtest::isolated_log log(ring);
	// Static: its 8 KiB record would not fit on the thread's stack.
	static logtest::recording_console con;
	logtest::make_console(&con, "null", 0, 0);
	con.con.write = null_write;
	register_console(&con.con);

	constexpr unsigned rounds = 200;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		printk(KERN_INFO "Memory: %luK/%luK available\n", 245760UL + i, 262144UL);
	ovbench_stop("printk.to_one_console", rounds, "message");
	unregister_console(&con.con);
}
