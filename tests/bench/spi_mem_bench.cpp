// SPI memory: a read operation with a one-byte address on a controller
// whose memory engine only counts what it is given, so the figure is the
// layer's own: the operation check, the capability check against the
// device's lines, draining the idle message queue and the two locks that
// keep the engine's turn apart from messages and set-up.
#include "bench.h"
#include "spi_setup.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/spi.h>
#include <ovrin/spi_mem.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned rounds = 256;
unsigned executed;

int count_op(struct spi_mem *, const struct spi_mem_op *)
{
	executed++;
	return 0;
}

int idle_transfer(struct spi_controller *, struct spi_device *, struct spi_transfer *)
{
	return 0;
}

void set_cs(struct spi_device *, bool)
{
}

constexpr struct spi_controller_mem_ops counting_engine = {.exec_op = count_op};

} // namespace

OVTEST(bench, spi_mem_read_one_byte_address)
{
	ovbench_driver_model();
	ASSERT_EQ(ovbench_spi_core(), 0);
	struct device *parent = root_device_register("spimembench");
	ASSERT_TRUE(!IS_ERR(parent));
	struct spi_controller *ctlr = spi_alloc_master(parent, 0);
	ASSERT_TRUE(ctlr != nullptr);
	ctlr->transfer_one = idle_transfer;
	ctlr->set_cs = set_cs;
	ctlr->mem_ops = &counting_engine;
	ctlr->bits_per_word_mask = SPI_BPW_MASK(8);
	ctlr->max_speed_hz = 10000000;
	ASSERT_EQ(spi_register_controller(ctlr), 0);
	struct spi_board_info chip = {};
	strscpy(chip.modalias, "spimembench-flash", sizeof chip.modalias);
	chip.max_speed_hz = 1000000;
	struct spi_device *spi = spi_new_device(ctlr, &chip);
	ASSERT_TRUE(spi != nullptr);
	struct spi_mem mem = {spi, nullptr, "flash"};

	u8 buf[16];
	struct spi_mem_op op = {};
	op.cmd.nbytes = 1;
	op.cmd.buswidth = 1;
	op.cmd.opcode = 0x03;
	op.addr.nbytes = 1;
	op.addr.buswidth = 1;
	op.addr.val = 0x40;
	op.data.buswidth = 1;
	op.data.dir = SPI_MEM_DATA_IN;
	op.data.nbytes = sizeof buf;
	op.data.buf.in = buf;
	int err = spi_mem_exec_op(&mem, &op);
	executed = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		err |= spi_mem_exec_op(&mem, &op);
	ovbench_stop("spi.mem_read_op_1byte_addr", rounds, "operation");
	EXPECT_EQ(err, 0);
	EXPECT_EQ(executed, rounds);

	spi_unregister_controller(ctlr);
	root_device_unregister(parent);
}
