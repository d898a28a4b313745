// The SPI core against a controller of the tests' own: device set-up and
// addition, message validation with its defaults, the queue with its
// chip-select handling, time-outs, statistics and bus lock, transfer
// splitting and its undoing, buffer mapping, and controller registration
// with bus numbers and board records.
#include "spi_fixture.h"

#include <ovrin/dmaengine.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/vmalloc.h>

using spitest::fake;

OVTEST(spi, setup_of_modes_and_word_sizes)
{
	const struct {
		const char *row;
		u32 mode;
		u8 bits;
		int ret;
		u32 mode_after;
		u8 bits_after;
		const char *logged;
	} rows[] = {
		{"quad transmit dropped", SPI_TX_QUAD | SPI_CPHA, 8, 0, SPI_CPHA, 8,
		 "setup: ignoring unsupported mode bits 200"},
		{"loop unsupported", SPI_LOOP, 8, -EINVAL, SPI_LOOP, 8, "setup: unsupported mode bits 20"},
		{"dual and quad together", SPI_RX_DUAL | SPI_RX_QUAD, 8, -EINVAL, 0, 8,
		 "setup: can not select dual and quad at the same time"},
		{"3-wire with two lines", SPI_3WIRE | SPI_TX_DUAL, 8, -EINVAL, 0, 8, nullptr},
		{"9 bits on an 8/16 mask", 0, 9, -EINVAL, 0, 9, nullptr},
		{"no word size is 8", 0, 0, 0, 0, 8, nullptr},
		{"16 bits", SPI_CS_HIGH, 16, 0, SPI_CS_HIGH, 16, nullptr},
	};
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	f.ctlr->max_speed_hz = 25000000;
	ASSERT_EQ(f.add(s), 0);
	struct spi_device *spi = f.device(0);
	ASSERT_TRUE(spi != nullptr);
	for (const auto &r : rows) {
		t->context = r.row;
		spi->mode = r.mode;
		spi->bits_per_word = r.bits;
		spi->max_speed_hz = 0;
		ovtest_capture_start();
		EXPECT_EQ(spi_setup(spi), r.ret);
		ovtest_capture_stop();
		if (r.logged)
			EXPECT_LOGGED(r.logged);
		if (r.mode_after)
			EXPECT_EQ(spi->mode, r.mode_after);
		EXPECT_EQ(spi->bits_per_word, r.bits_after);
		if (!r.ret)
			EXPECT_EQ(spi->max_speed_hz, 25000000u);
	}
	t->context = nullptr;
}

// The outcome of a set-up is a debug record: off, nothing; on, the mode
// number, the mode words, the word size and the clock.
OVTEST(spi, setup_is_reported_at_debug_level)
{
	struct _ddebug *site = nullptr;
	for (struct _ddebug *d = __start___dyndbg; d < __stop___dyndbg && !site; d++)
		if (!strcmp(d->filename, "drivers/spi/spi.cpp") && !strncmp(d->format, "setup mode %d", 13))
			site = d;
	ASSERT_TRUE(site != nullptr);
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	f.ctlr->max_speed_hz = 25000000;
	ASSERT_EQ(f.add(s), 0);
	struct spi_device *spi = f.device(0);
	ASSERT_TRUE(spi != nullptr);
	static const char want[] = "setup mode 1, cs_high, 3wire, 16 bits/w, 25000000 Hz max --> 0\n";
	static const char table[] = "ddtest_spi";
	ddebug_add_module(site, 1, table);
	int saved_level = console_loglevel;
	console_loglevel = 8; // debug messages reach the console
	for (int on = 0; on < 2; on++) {
		char q[] = "format \"setup mode\" +p";
		if (on)
			EXPECT_EQ(ddebug_exec_queries(q, nullptr), 1);
		spi->mode = SPI_CPHA | SPI_CS_HIGH | SPI_3WIRE;
		spi->bits_per_word = 16;
		spi->max_speed_hz = 0;
		ovtest_capture_start();
		EXPECT_EQ(spi_setup(spi), 0);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains(want), bool(on));
	}
	console_loglevel = saved_level;
	char off[] = "format \"setup mode\" -p";
	EXPECT_EQ(ddebug_exec_queries(off, nullptr), 1);
	ddebug_remove_module(table);
}

OVTEST(spi, devices_share_no_chip_select)
{
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	ASSERT_EQ(f.add(s), 0);
	struct spi_device *first = f.device(1);
	ASSERT_TRUE(first != nullptr);
	EXPECT_STREQ(dev_name(&first->dev), "spi0.1");

	struct spi_device *again = spi_alloc_device(f.ctlr);
	ASSERT_TRUE(again != nullptr);
	again->chip_select = 1;
	ovtest_capture_start();
	EXPECT_EQ(spi_add_device(again), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("chipselect 1 already in use");
	again->chip_select = 4;
	ovtest_capture_start();
	EXPECT_EQ(spi_add_device(again), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("cs4 >= max 4");
	spi_dev_put(again);

	// Once the first is gone its chip select is free again.
	spi_unregister_device(first);
	struct spi_device *second = f.device(1);
	EXPECT_TRUE(second != nullptr);
}

OVTEST(spi, validation_and_its_defaults)
{
	static u8 buf[8], rx[8];
	struct row {
		const char *row;
		u32 dev_mode;
		unsigned len;
		bool tx, rx;
		u8 bits;
		u32 hz;
		u8 tx_nbits;
		int ret;
		u32 hz_after;
	};
	const row rows[] = {
		{"3-wire with both buffers", SPI_3WIRE, 2, true, true, 0, 0, 0, -EINVAL, 0},
		{"3-wire sending only", SPI_3WIRE, 2, true, false, 0, 0, 0, 0, 10000000},
		{"3 bytes of 16-bit words", 0, 3, true, false, 16, 0, 0, -EINVAL, 0},
		{"4 bytes of 16-bit words", 0, 4, true, false, 16, 0, 0, 0, 10000000},
		{"50 MHz clamped to 25", 0, 1, true, false, 0, 50000000, 0, 0, 25000000},
		{"1 kHz below the 10 kHz minimum", 0, 1, true, false, 0, 1000, 0, -EINVAL, 0},
		{"two lines without dual", 0, 1, true, false, 0, 0, 2, -EINVAL, 0},
		{"two lines with dual", SPI_TX_DUAL, 1, true, false, 0, 0, 2, 0, 10000000},
		{"three lines", SPI_TX_DUAL, 1, true, false, 0, 0, 3, -EINVAL, 0},
	};
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	f.ctlr->max_speed_hz = 25000000;
	f.ctlr->min_speed_hz = 10000;
	ASSERT_EQ(f.add(s), 0);
	struct spi_device *spi = f.device(0, 0, 10000000);
	ASSERT_TRUE(spi != nullptr);

	struct spi_message m;
	spi_message_init(&m);
	EXPECT_EQ(__spi_validate(spi, &m), -EINVAL);

	for (const auto &r : rows) {
		t->context = r.row;
		spi->mode = r.dev_mode;
		struct spi_transfer x[1] = {};
		x[0].len = r.len;
		x[0].tx_buf = r.tx ? buf : nullptr;
		x[0].rx_buf = r.rx ? rx : nullptr;
		x[0].bits_per_word = r.bits;
		x[0].speed_hz = r.hz;
		x[0].tx_nbits = r.tx_nbits & 7;
		spitest::build(&m, x);
		EXPECT_EQ(__spi_validate(spi, &m), r.ret);
		if (!r.ret) {
			EXPECT_EQ(x[0].speed_hz, r.hz_after);
			EXPECT_EQ(m.frame_length, r.len);
			EXPECT_EQ(m.status, -EINPROGRESS);
			EXPECT_EQ(x[0].tx_nbits, r.tx_nbits ? r.tx_nbits : 1u);
		}
	}
	t->context = nullptr;
}

OVTEST(spi, a_message_through_the_queue)
{
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	ASSERT_EQ(f.add(s), 0);
	struct spi_device *spi = f.device(2);
	ASSERT_TRUE(spi != nullptr);
	actors::settle();
	f.clear_log();

	static const u8 out[70] = {1, 2, 3, 4, 5};
	static u8 in[70];
	struct spi_transfer x[3] = {};
	x[0].tx_buf = out;
	x[0].rx_buf = in;
	x[0].len = 4;
	x[0].cs_change = 1; // middle: deselect, then select again
	x[1].tx_buf = out;
	x[1].len = 64;
	x[2].rx_buf = in;
	x[2].len = 1;
	x[2].cs_change = 1; // last: stays selected
	struct spi_message m;
	spitest::build(&m, x);
	EXPECT_EQ(spi_sync(spi, &m), 0);
	EXPECT_EQ(m.actual_length, 69u);
	EXPECT_EQ(f.transfers, 3u);
	EXPECT_STREQ(f.cs_log, "010");
	EXPECT_EQ(in[3], 4);

	EXPECT_EQ(spi->statistics.messages, 1ul);
	EXPECT_EQ(spi->statistics.spi_sync, 1ul);
	EXPECT_EQ(spi->statistics.spi_sync_immediate, 1ul);
	EXPECT_EQ(spi->statistics.transfer_bytes_histo[0], 1ul);
	EXPECT_EQ(spi->statistics.transfer_bytes_histo[2], 1ul);
	EXPECT_EQ(spi->statistics.transfer_bytes_histo[6], 1ul);
	EXPECT_EQ(spi->statistics.bytes, 69ull);
	EXPECT_EQ(spi->statistics.bytes_tx, 68ull);
	EXPECT_EQ(spi->statistics.bytes_rx, 5ull);
	EXPECT_EQ(f.ctlr->statistics.transfers, 3ul);

	char text[16];
	EXPECT_GT(dmtest::read(&spi->dev.kobj, "statistics/transfer_bytes_histo_64-127", text, sizeof text), 0);
	EXPECT_STREQ(text, "1");

	// A failing transfer ends the message with its error, deselected.
	f.how = spitest::behaviour::fail;
	f.clear_log();
	spitest::build(&m, x);
	ovtest_capture_start();
	EXPECT_EQ(spi_sync(spi, &m), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("SPI transfer failed: -5");
	EXPECT_EQ(spi->statistics.errors, 1ul);
	// Still selected from the last message: only the deselection shows.
	EXPECT_STREQ(f.cs_log, "1");

	// A stopped queue takes nothing.
	f.how = spitest::behaviour::copy;
	actors::settle();
	EXPECT_EQ(spi_controller_suspend(f.ctlr), 0);
	spitest::build(&m, x);
	EXPECT_EQ(spi_sync(spi, &m), -ESHUTDOWN);
	EXPECT_EQ(spi_controller_resume(f.ctlr), 0);
	spitest::build(&m, x);
	EXPECT_EQ(spi_sync(spi, &m), 0);
}

OVTEST(spi, bus_lock_refuses_asynchronous_submissions)
{
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	ASSERT_EQ(f.add(s), 0);
	struct spi_device *owner = f.device(0), *other = f.device(1);
	ASSERT_TRUE(owner && other);
	static u8 b[4];
	struct spi_transfer x[1] = {};
	x[0].tx_buf = b;
	x[0].len = 4;
	struct spi_message m;
	spitest::build(&m, x);

	EXPECT_EQ(spi_bus_lock(f.ctlr), 0);
	EXPECT_EQ(spi_async(other, &m), -EBUSY);
	EXPECT_EQ(spi_sync_locked(owner, &m), 0);
	EXPECT_EQ(spi_bus_unlock(f.ctlr), 0);
	spitest::build(&m, x);
	EXPECT_EQ(spi_sync(other, &m), 0);
}

namespace {

struct spi_device *budget_spi;
struct spi_message budget_msg;
struct spi_transfer budget_x[1];
int budget_ret;

} // namespace

OVTEST(spi, time_budget_of_a_transfer)
{
	// 4096 bytes at 1 MHz take 32 ms: budget 264 ms.  1000 bytes with no
	// clock anywhere count at 100 kHz: 80 ms, budget 360 ms.
	const struct {
		unsigned len;
		u32 hz;
		unsigned ms;
	} rows[] = {{4096, 1000000, 264}, {1000, 0, 360}};
	static u8 b[4096];
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	ASSERT_EQ(f.add(s), 0);
	f.how = spitest::behaviour::run_on;
	budget_spi = f.device(0);
	ASSERT_TRUE(budget_spi != nullptr);
	for (const auto &r : rows) {
		budget_spi->max_speed_hz = r.hz;
		budget_x[0] = {};
		budget_x[0].tx_buf = b;
		budget_x[0].len = r.len;
		spitest::build(&budget_msg, budget_x);
		s.run(s.A, [] { budget_ret = spi_sync(budget_spi, &budget_msg); });
		unsigned long ticks = msecs_to_jiffies(r.ms);
		ovtest_capture_start();
		actors::pass_ticks(ticks - 1);
		EXPECT_TRUE(s.A.busy());
		// A timer this far out may fire up to an eighth late (the
		// wheel's coarser levels).
		actors::pass_ticks(ticks / 8 + 2);
		ovtest_capture_stop();
		EXPECT_FALSE(s.A.busy());
		EXPECT_EQ(budget_ret, -ETIMEDOUT);
		EXPECT_LOGGED("SPI transfer timed out");
	}
	EXPECT_EQ(budget_spi->statistics.timedout, 2ul);
}

OVTEST(spi, split_and_restored)
{
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	ASSERT_EQ(f.add(s), 0);
	struct spi_device *spi = f.device(0);
	ASSERT_TRUE(spi != nullptr);
	static u8 tx[10];
	struct spi_transfer x[1] = {};
	x[0].tx_buf = tx;
	x[0].len = 10;
	x[0].cs_change = 1;
	x[0].delay_usecs = 7;
	struct spi_message m;
	spitest::build(&m, x);
	m.spi = spi;
	ASSERT_EQ(spi_split_transfers_maxsize(f.ctlr, &m, 4, GFP_KERNEL), 0);
	const struct {
		unsigned len, offset;
		bool last;
	} parts[] = {{4, 0, false}, {4, 4, false}, {2, 8, true}};
	unsigned i = 0;
	struct spi_transfer *p;
	list_for_each_entry(p, &m.transfers, transfer_list) {
		ASSERT_TRUE(i < ARRAY_SIZE(parts));
		EXPECT_EQ(p->len, parts[i].len);
		EXPECT_TRUE(p->tx_buf == tx + parts[i].offset);
		EXPECT_EQ(p->cs_change, parts[i].last ? 1u : 0u);
		EXPECT_EQ(p->delay_usecs, parts[i].last ? 7 : 0);
		i++;
	}
	EXPECT_EQ(i, 3u);
	EXPECT_EQ(spi->statistics.transfers_split_maxsize, 1ul);
	spi_res_release(f.ctlr, &m);
	EXPECT_EQ(spitest::count(&m), 1u);
	EXPECT_TRUE(list_first_entry(&m.transfers, struct spi_transfer, transfer_list) == &x[0]);
	EXPECT_EQ(x[0].len, 10u);

	// Removing more than there is changes nothing.
	struct spi_transfer two[2] = {};
	spitest::build(&m, two);
	m.spi = spi;
	ovtest_capture_start();
	EXPECT_TRUE(PTR_ERR(spi_replace_transfers(&m, &two[0], 3, 1, nullptr, 0, GFP_KERNEL)) == -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("requested to remove more spi_transfers than are available");
	EXPECT_EQ(spitest::count(&m), 2u);
	EXPECT_TRUE(list_first_entry(&m.transfers, struct spi_transfer, transfer_list) == &two[0]);
	EXPECT_TRUE(list_empty(&m.resources));
}

OVTEST(spi, a_refused_message_comes_back_as_built)
{
	// Chip select per word on a controller without it splits the
	// message at validation; a later refusal must undo the split.
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	f.ctlr->min_speed_hz = 10000;
	ASSERT_EQ(f.add(s), 0);
	struct spi_device *spi = f.device(0, SPI_CS_WORD);
	ASSERT_TRUE(spi != nullptr);
	static u8 tx[6];
	struct spi_transfer x[1] = {};
	x[0].tx_buf = tx;
	x[0].len = 6;
	x[0].speed_hz = 1000;
	struct spi_message m;
	spitest::build(&m, x);
	EXPECT_EQ(spi_sync(spi, &m), -EINVAL);
	EXPECT_EQ(spitest::count(&m), 1u);
	EXPECT_EQ(x[0].len, 6u);
	EXPECT_TRUE(list_empty(&m.resources));

	// Accepted, it goes word by word with the chip select toggled between.
	x[0].speed_hz = 0;
	f.clear_log();
	spitest::build(&m, x);
	EXPECT_EQ(spi_sync(spi, &m), 0);
	EXPECT_EQ(f.transfers, 6u);
	EXPECT_STREQ(f.cs_log, "010101010101");
	EXPECT_EQ(spitest::count(&m), 1u);
}

OVTEST(spi, a_vmalloc_buffer_maps_page_by_page)
{
	actors::scene s;
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	u8 *area = static_cast<u8 *>(vmalloc(3 * PAGE_SIZE));
	ASSERT_TRUE(area != nullptr);
	struct sg_table sgt = {};
	ASSERT_EQ(spi_map_buf(f.ctlr, f.parent, &sgt, area + 100, 5000, DMA_TO_DEVICE), 0);
	ASSERT_EQ(sgt.orig_nents, 2u);
	EXPECT_EQ(sgt.sgl[0].length, 3996u);
	EXPECT_EQ(sgt.sgl[0].offset, 100u);
	EXPECT_EQ(sgt.sgl[1].length, 1004u);
	EXPECT_EQ(sgt.sgl[1].offset, 0u);
	spi_unmap_buf(f.ctlr, f.parent, &sgt, DMA_TO_DEVICE);
	EXPECT_EQ(sgt.orig_nents, 0u);
	vfree(area);
	// Neither vmalloc space nor the direct mapping.
	EXPECT_EQ(spi_map_buf(f.ctlr, f.parent, &sgt, reinterpret_cast<void *>(0x1000), 16, DMA_TO_DEVICE), -EINVAL);
}

OVTEST(spi, bus_numbers_and_board_records)
{
	actors::scene s;
	fake a("spitest-a"), b("spitest-b"), c("spitest-c");
	ASSERT_TRUE(a.ctlr && b.ctlr && c.ctlr);
	ASSERT_EQ(a.add(s, 7), 0);
	EXPECT_STREQ(dev_name(&a.ctlr->dev), "spi7");
	ovtest_capture_start();
	EXPECT_EQ(b.add(s, 7), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("couldn't get idr");

	// No chip select at all: refused, and the number is free again.
	b.ctlr->num_chipselect = 0;
	EXPECT_EQ(b.add(s, 8), -EINVAL);
	b.ctlr->num_chipselect = 1;

	// A record for bus 8 waits for its controller.
	static const struct spi_board_info info[] = {
		{.modalias = "spitest-flash", .max_speed_hz = 1000000, .bus_num = 8, .chip_select = 0},
	};
	ASSERT_EQ(spi_register_board_info(info, 1), 0);
	ASSERT_EQ(b.add(s, 8), 0);
	struct spi_controller *found = spi_busnum_to_master(8);
	EXPECT_TRUE(found == b.ctlr);
	spi_controller_put(found);
	struct device *child = bus_find_device(&spi_bus_type, nullptr, "spi8.0", device_match_name);
	ASSERT_TRUE(child != nullptr);
	EXPECT_STREQ(to_spi_device(child)->modalias, "spitest-flash");
	put_device(child);

	// A dynamic number is the lowest free one.
	ASSERT_EQ(c.add(s), 0);
	EXPECT_TRUE(c.ctlr->bus_num >= 0 && c.ctlr->bus_num != 7 && c.ctlr->bus_num != 8);
}

OVTEST(spi, buffers_map_towards_the_dma_channels_engines)
{
	// The transmit channel's engine takes 1 KiB segments; the receive
	// side has no channel and maps for the controller's parent, whose
	// default limit is above a page.  Both buffers start 100 bytes into
	// a page and run into the next.
	fake f;
	ASSERT_TRUE(f.ctlr != nullptr);
	struct device_dma_parameters parms = {};
	parms.max_segment_size = 1024;
	struct device engine_dev = {};
	engine_dev.dma_parms = &parms;
	struct dma_device engine = {};
	engine.dev = &engine_dev;
	struct dma_chan tx_chan = {};
	tx_chan.device = &engine;
	f.ctlr->dma_tx = &tx_chan;
	f.ctlr->can_dma = [](struct spi_controller *, struct spi_device *, struct spi_transfer *x) {
		return x->len > 16;
	};

	u8 *area = static_cast<u8 *>(vmalloc(4 * PAGE_SIZE));
	ASSERT_TRUE(area != nullptr);
	static u8 small[8];
	struct spi_transfer x[2] = {};
	x[0].tx_buf = area + 100;
	x[0].rx_buf = area + 2 * PAGE_SIZE + 100;
	x[0].len = 5000;
	x[1].tx_buf = small;
	x[1].len = sizeof small;
	struct spi_message m;
	spitest::build(&m, x);
	ASSERT_EQ(spi_prepare_for_hw(f.ctlr, &m), 0);
	EXPECT_TRUE(f.ctlr->cur_msg_mapped);
	// No segment is longer than the engine takes, none crosses a page.
	static const unsigned tx_lengths[] = {1024, 1024, 1024, 924, 1004};
	ASSERT_EQ(x[0].tx_sg.orig_nents, 5u);
	for (unsigned i = 0; i < 5; i++)
		EXPECT_EQ(x[0].tx_sg.sgl[i].length, tx_lengths[i]);
	ASSERT_EQ(x[0].rx_sg.orig_nents, 2u);
	EXPECT_EQ(x[0].rx_sg.sgl[0].length, 3996u);
	EXPECT_EQ(x[1].tx_sg.orig_nents, 0u);
	spi_unprepare_for_hw(f.ctlr, &m, true);
	EXPECT_FALSE(f.ctlr->cur_msg_mapped);
	EXPECT_EQ(x[0].tx_sg.orig_nents, 0u);
	EXPECT_EQ(x[0].rx_sg.orig_nents, 0u);
	f.ctlr->dma_tx = nullptr;
	f.ctlr->can_dma = nullptr;
	vfree(area);
}
