// Memory operations against the tests' small flash: the operation check
// and the device's lines, the message an operation becomes without a
// memory engine (or when the engine declines), identification and reads
// through operations and direct mappings with and without an engine,
// shortening to the controller's limits, mapping refusals, and memory
// drivers with the names their controllers give.
#include "spi_flash_fixture.h"

#include <ovrin/err.h>

using spitest::engine;
using spitest::flash;

namespace {

struct spi_mem_op op_of(u16 opcode, u8 addr_bytes, u64 addr, u8 dummy, enum spi_mem_data_dir dir, void *buf, unsigned n,
			u8 width = 1)
{
	struct spi_mem_op op = {};
	op.cmd.nbytes = 1;
	op.cmd.buswidth = 1;
	op.cmd.opcode = opcode;
	op.addr.nbytes = addr_bytes;
	op.addr.buswidth = addr_bytes ? 1 : 0;
	op.addr.val = addr;
	op.dummy.nbytes = dummy;
	op.dummy.buswidth = dummy ? 1 : 0;
	op.data.dir = dir;
	op.data.buswidth = dir != SPI_MEM_NO_DATA ? width : 0;
	op.data.nbytes = n;
	op.data.buf.in = buf;
	return op;
}

struct spi_mem_op read_op(u64 addr, void *buf, unsigned n, u8 addr_bytes = 3)
{
	return op_of(0x03, addr_bytes, addr, 0, SPI_MEM_DATA_IN, buf, n);
}

// A registered flash with one device at chip select 1.
struct one_flash {
	actors::scene s;
	flash f;
	struct spi_device *spi = nullptr;
	struct spi_mem mem = {};
	explicit one_flash(engine e = engine::none, u32 mode = 0) : f(e)
	{
		if (!f.ctlr || f.add(s))
			return;
		spi = f.device(1);
		if (!spi)
			return;
		spi->mode |= mode;
		mem.spi = spi;
		mem.name = "flash";
		actors::settle();
		f.clear();
	}
};

} // namespace

OVTEST(spi_mem, operation_check_and_bus_widths)
{
	// result: what spi_mem_exec_op answers for refusals, 0 where the
	// operation is supported (not run).
	const struct {
		const char *row;
		u32 mode;
		u8 cmd_nbytes, cmd_w, addr_nbytes, addr_w, dummy_nbytes, dummy_w, data_w;
		enum spi_mem_data_dir dir;
		unsigned data_nbytes;
		bool dtr;
		int result;
	} rows[] = {
		{"command width 0", 0, 1, 0, 0, 0, 0, 0, 0, SPI_MEM_NO_DATA, 0, false, -EINVAL},
		{"no command byte", 0, 0, 1, 0, 0, 0, 0, 0, SPI_MEM_NO_DATA, 0, false, -EINVAL},
		{"3-byte address of width 0", 0, 1, 1, 3, 0, 0, 0, 0, SPI_MEM_NO_DATA, 0, false, -EINVAL},
		{"dummy bytes of width 0", 0, 1, 1, 3, 1, 1, 0, 0, SPI_MEM_NO_DATA, 0, false, -EINVAL},
		{"data of width 0", 0, 1, 1, 3, 1, 0, 0, 0, SPI_MEM_DATA_IN, 4, false, -EINVAL},
		{"width 3", 0, 1, 1, 3, 1, 0, 0, 3, SPI_MEM_DATA_IN, 4, false, -EINVAL},
		{"width 16", 0, 1, 1, 3, 16, 0, 0, 1, SPI_MEM_DATA_IN, 4, false, -EINVAL},
		{"quad read, quad receiver", SPI_RX_QUAD, 1, 1, 3, 1, 1, 1, 4, SPI_MEM_DATA_IN, 4, false, 0},
		{"quad read, dual receiver", SPI_RX_DUAL, 1, 1, 3, 1, 1, 1, 4, SPI_MEM_DATA_IN, 4, false, -ENOTSUPP},
		{"dual write, only a dual receiver", SPI_RX_DUAL, 1, 1, 3, 1, 0, 0, 2, SPI_MEM_DATA_OUT, 4, false,
		 -ENOTSUPP},
		{"dual write, quad sender", SPI_TX_QUAD, 1, 1, 3, 1, 0, 0, 2, SPI_MEM_DATA_OUT, 4, false, 0},
		{"octal everything, octal lines", SPI_TX_OCTAL | SPI_RX_OCTAL, 1, 8, 4, 8, 2, 8, 8, SPI_MEM_DATA_IN, 4,
		 false, 0},
		{"quad address, dual sender", SPI_TX_DUAL, 1, 1, 3, 4, 0, 0, 1, SPI_MEM_DATA_IN, 4, false, -ENOTSUPP},
		{"quad dummy, dual sender", SPI_TX_DUAL, 1, 1, 3, 1, 1, 4, 1, SPI_MEM_DATA_IN, 4, false, -ENOTSUPP},
		{"no data: its width is not asked", 0, 1, 1, 3, 1, 0, 0, 8, SPI_MEM_NO_DATA, 0, false, 0},
		{"double transfer rate", SPI_RX_QUAD, 1, 1, 3, 1, 0, 0, 1, SPI_MEM_DATA_IN, 4, true, -ENOTSUPP},
		{"2-byte command", 0, 2, 1, 3, 1, 0, 0, 1, SPI_MEM_DATA_IN, 4, false, -ENOTSUPP},
	};
	one_flash b;
	ASSERT_TRUE(b.spi != nullptr);
	u8 buf[4];
	for (const auto &r : rows) {
		t->context = r.row;
		b.spi->mode = r.mode;
		struct spi_mem_op op = {};
		op.cmd.nbytes = r.cmd_nbytes;
		op.cmd.buswidth = r.cmd_w;
		op.cmd.opcode = 0x03;
		op.addr.nbytes = r.addr_nbytes;
		op.addr.buswidth = r.addr_w;
		op.dummy.nbytes = r.dummy_nbytes;
		op.dummy.buswidth = r.dummy_w;
		op.data.buswidth = r.data_w;
		op.data.dir = r.dir;
		op.data.nbytes = r.data_nbytes;
		op.data.buf.in = buf;
		op.data.dtr = r.dtr;
		EXPECT_EQ(spi_mem_supports_op(&b.mem, &op), r.result == 0);
		if (r.result)
			EXPECT_EQ(spi_mem_exec_op(&b.mem, &op), r.result);
	}
	t->context = nullptr;
	// Nothing refused reached the controller.
	EXPECT_EQ(b.f.transfers, 0u);
}

OVTEST(spi_mem, operations_as_messages)
{
	static const u8 out[2] = {0xd0, 0xd1};
	static u8 in[16];
	const struct {
		const char *row;
		engine e;
		u32 mode;
		struct spi_mem_op op;
		const char *wire, *widths;
		u8 cmd_bytes;
	} rows[] = {
		{"3-byte address", engine::none, 0, read_op(0x012345, in, 16), "03012345", "t1t1r1"},
		{"1-byte address", engine::none, 0, read_op(0x7f, in, 16, 1), "037f", "t1t1r1"},
		{"dummy bytes are 0xff", engine::none, 0, op_of(0x0b, 3, 0x10, 2, SPI_MEM_DATA_IN, in, 4),
		 "0b000010ffff", "t1t1t1r1"},
		{"dual data", engine::none, SPI_RX_DUAL, op_of(0x3b, 3, 0x10, 1, SPI_MEM_DATA_IN, in, 4, 2),
		 "3b000010ff", "t1t1t1r2"},
		{"no address, no data", engine::none, 0, op_of(0x06, 0, 0, 0, SPI_MEM_NO_DATA, nullptr, 0), "06", "t1"},
		{"write", engine::none, 0, op_of(0x02, 3, 0x20, 0, SPI_MEM_DATA_OUT, const_cast<u8 *>(out), 2),
		 "02000020d0d1", "t1t1t1"},
		{"engine declines a 2-byte command", engine::taking_everything, 0,
		 op_of(0x12ab, 4, 0x01020304, 0, SPI_MEM_DATA_OUT, const_cast<u8 *>(out), 2), "12ab01020304d0d1",
		 "t1t1t1", 2},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		one_flash b(r.e, r.mode);
		ASSERT_TRUE(b.spi != nullptr);
		struct spi_mem_op op = r.op;
		if (r.cmd_bytes)
			op.cmd.nbytes = r.cmd_bytes;
		memset(in, 0, sizeof in);
		EXPECT_EQ(spi_mem_exec_op(&b.mem, &op), 0);
		EXPECT_STREQ(b.f.wire, r.wire);
		EXPECT_STREQ(b.f.widths, r.widths);
		EXPECT_EQ(b.f.engine_ops, r.e == engine::none ? 0u : 1u);
		if (op.cmd.opcode == 0x03)
			EXPECT_TRUE(spitest::holds_pattern(in, op.data.nbytes, op.addr.val));
	}
}

OVTEST(spi_mem, flash_identification_and_reads)
{
	constexpr engine engines[] = {engine::none, engine::flash};
	for (engine e : engines) {
		t->context = e == engine::none ? "messages" : "memory engine";
		one_flash b(e);
		ASSERT_TRUE(b.spi != nullptr);
		u8 id[3] = {};
		struct spi_mem_op op = op_of(0x9f, 0, 0, 0, SPI_MEM_DATA_IN, id, sizeof id);
		EXPECT_EQ(spi_mem_exec_op(&b.mem, &op), 0);
		EXPECT_EQ(memcmp(id, spitest::jedec_id, sizeof id), 0);

		auto *buf = static_cast<u8 *>(kzalloc(256, GFP_KERNEL));
		ASSERT_TRUE(buf != nullptr);
		op = read_op(0x000100, buf, 256);
		EXPECT_EQ(spi_mem_exec_op(&b.mem, &op), 0);
		EXPECT_TRUE(spitest::holds_pattern(buf, 256, 0x100));

		// A mapping of 4 KiB from 0x1000: offset 0x20 in it is 0x1020.
		struct spi_mem_dirmap_info info = {read_op(0, nullptr, 0), 0x1000, 0x1000};
		struct spi_mem_dirmap_desc *desc = spi_mem_dirmap_create(&b.mem, &info);
		ASSERT_TRUE(!IS_ERR(desc));
		EXPECT_EQ(desc->nodirmap, e == engine::none ? 1u : 0u);
		memset(buf, 0, 256);
		EXPECT_EQ(spi_mem_dirmap_read(desc, 0x20, 256, buf), 256);
		EXPECT_TRUE(spitest::holds_pattern(buf, 256, 0x1020));
		EXPECT_EQ(spi_mem_dirmap_read(desc, 0x20, 0, buf), 0);
		EXPECT_EQ(spi_mem_dirmap_write(desc, 0, 4, buf), -EINVAL);
		EXPECT_EQ(b.f.dirmaps, e == engine::none ? 0 : 1);
		spi_mem_dirmap_destroy(desc);
		EXPECT_EQ(b.f.dirmaps, 0);
		// With an engine nothing went out as a message.
		if (e == engine::flash)
			EXPECT_EQ(b.f.transfers, 0u);
		kfree(buf);
	}
}

OVTEST(spi_mem, shortened_to_the_controller_limits)
{
	const struct {
		const char *row;
		engine e;
		size_t max_message, max_transfer;
		u8 addr_bytes;
		unsigned asked;
		int result;
		unsigned nbytes;
	} rows[] = {
		{"64-byte messages", engine::none, 64, SIZE_MAX, 3, 4096, 0, 60},
		{"32-byte transfers in 64-byte messages", engine::none, 64, 32, 3, 4096, 0, 32},
		{"small enough already", engine::none, 64, SIZE_MAX, 3, 16, 0, 16},
		{"no limits", engine::none, SIZE_MAX, SIZE_MAX, 3, 4096, 0, 4096},
		{"header beyond a transfer", engine::none, 64, 3, 3, 16, -EINVAL, 16},
		{"header fills the message", engine::none, 4, SIZE_MAX, 3, 16, -EINVAL, 0},
		{"engine without its own rule", engine::flash, 64, SIZE_MAX, 3, 4096, 0, 4096},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		one_flash b(r.e);
		ASSERT_TRUE(b.spi != nullptr);
		b.f.max_message = r.max_message;
		b.f.max_transfer = r.max_transfer;
		struct spi_mem_op op = read_op(0, nullptr, r.asked, r.addr_bytes);
		EXPECT_EQ(spi_mem_adjust_op_size(&b.mem, &op), r.result);
		EXPECT_EQ(op.data.nbytes, r.nbytes);
	}
	t->context = nullptr;

	// A mapping's read through 64-byte messages does what one can.
	one_flash b;
	ASSERT_TRUE(b.spi != nullptr);
	b.f.max_message = 64;
	auto *buf = static_cast<u8 *>(kzalloc(4096, GFP_KERNEL));
	ASSERT_TRUE(buf != nullptr);
	struct spi_mem_dirmap_info info = {read_op(0, nullptr, 0), 0, 0x10000};
	struct spi_mem_dirmap_desc *desc = spi_mem_dirmap_create(&b.mem, &info);
	ASSERT_TRUE(!IS_ERR(desc));
	EXPECT_EQ(spi_mem_dirmap_read(desc, 0x200, 4096, buf), 60);
	EXPECT_TRUE(spitest::holds_pattern(buf, 60, 0x200));
	EXPECT_EQ(buf[60], 0);
	spi_mem_dirmap_destroy(desc);
	kfree(buf);
}

OVTEST(spi_mem, mapping_refusals_and_managed_mappings)
{
	one_flash b(engine::flash);
	ASSERT_TRUE(b.spi != nullptr);
	const struct {
		const char *row;
		u8 addr_bytes;
		enum spi_mem_data_dir dir;
		u8 width;
		int result;
	} rows[] = {
		{"no address", 0, SPI_MEM_DATA_IN, 1, -EINVAL},
		{"9-byte address", 9, SPI_MEM_DATA_IN, 1, -EINVAL},
		{"no data", 3, SPI_MEM_NO_DATA, 1, -EINVAL},
		{"8-byte address", 8, SPI_MEM_DATA_IN, 1, 0},
		{"quad read the lines cannot carry", 3, SPI_MEM_DATA_IN, 4, -ENOTSUPP},
	};
	// The engine maps nothing here: accesses must be operations the
	// device supports.
	b.f.refuse_dirmap = true;
	for (const auto &r : rows) {
		t->context = r.row;
		struct spi_mem_dirmap_info info = {op_of(0x03, r.addr_bytes, 0, 0, r.dir, nullptr, 1, r.width), 0,
						   4096};
		info.op_tmpl.data.nbytes = 0;
		struct spi_mem_dirmap_desc *desc = spi_mem_dirmap_create(&b.mem, &info);
		EXPECT_EQ(IS_ERR(desc) ? int(PTR_ERR(desc)) : 0, r.result);
		if (!IS_ERR(desc))
			spi_mem_dirmap_destroy(desc);
	}
	t->context = nullptr;
	EXPECT_EQ(b.f.dirmaps, 0);

	// Managed: destroyed on request, or with the device's resources.
	b.f.refuse_dirmap = false;
	struct spi_mem_dirmap_info info = {read_op(0, nullptr, 0), 0, 4096};
	struct spi_mem_dirmap_desc *d1 = devm_spi_mem_dirmap_create(&b.spi->dev, &b.mem, &info);
	struct spi_mem_dirmap_desc *d2 = devm_spi_mem_dirmap_create(&b.spi->dev, &b.mem, &info);
	ASSERT_TRUE(!IS_ERR(d1) && !IS_ERR(d2));
	EXPECT_EQ(b.f.dirmaps, 2);
	devm_spi_mem_dirmap_destroy(&b.spi->dev, d1);
	EXPECT_EQ(b.f.dirmaps, 1);
	devres_release_all(&b.spi->dev);
	EXPECT_EQ(b.f.dirmaps, 0);
}

namespace {

struct probed {
	struct spi_mem *mem;
	const char *name;
	unsigned probes, removes;
} seen;

int memdrv_probe(struct spi_mem *mem)
{
	seen.mem = mem;
	seen.name = spi_mem_get_name(mem);
	seen.probes++;
	return 0;
}

int memdrv_remove(struct spi_mem *mem)
{
	seen.removes++;
	return 0;
}

} // namespace

OVTEST(spi_mem, memory_drivers_and_names)
{
	const struct {
		const char *row;
		const char *answer;
		bool bound;
		const char *name; // nullptr: the device's
	} rows[] = {
		{"the engine's name", "nor0", true, "nor0"},
		{"no name from the engine: the device's", nullptr, true, nullptr},
		{"an error from the engine", static_cast<const char *>(ERR_PTR(-EIO)), false, nullptr},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		actors::scene s;
		flash f(engine::flash);
		ASSERT_TRUE(f.ctlr != nullptr);
		ASSERT_EQ(f.add(s), 0);
		f.name_answer = r.answer;
		static struct spi_mem_driver drv;
		drv = {};
		drv.spidrv.driver.name = "spimem-test-flash";
		drv.probe = memdrv_probe;
		drv.remove = memdrv_remove;
		seen = {};
		ASSERT_EQ(spi_mem_driver_register_with_owner(&drv, nullptr), 0);
		struct spi_device *spi = f.device(1, 0, 0, "spimem-test-flash");
		ASSERT_TRUE(spi != nullptr);
		EXPECT_EQ(spi->dev.driver != nullptr, r.bound);
		EXPECT_EQ(seen.probes, r.bound ? 1u : 0u);
		if (r.bound) {
			EXPECT_TRUE(seen.mem && seen.mem->spi == spi);
			EXPECT_TRUE(spi_get_drvdata(spi) == seen.mem);
			EXPECT_STREQ(seen.name, r.name ? r.name : dev_name(&spi->dev));
		}
		spi_mem_driver_unregister(&drv);
		EXPECT_EQ(seen.removes, r.bound ? 1u : 0u);
		spi_unregister_device(spi);
	}
}
