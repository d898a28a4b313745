// SPI: a 4-byte full-duplex spi_sync on an idle queued controller of the
// benchmark's own, run in the caller as an idle queue allows.  Its
// transfer_one only copies the four bytes back, so the figure is the
// core's: validation, the queue's checks, chip select, statistics and
// finalisation.
#include "bench.h"
#include "spi_setup.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/spi.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned rounds = 256;

int copy_one(struct spi_controller *, struct spi_device *, struct spi_transfer *xfer)
{
	memcpy(xfer->rx_buf, xfer->tx_buf, 4);
	return 0;
}

void set_cs(struct spi_device *, bool)
{
}

} // namespace

OVTEST(bench, spi_sync_four_bytes)
{
	ovbench_driver_model();
	ASSERT_EQ(ovbench_spi_core(), 0);
	struct device *parent = root_device_register("spibench");
	ASSERT_TRUE(!IS_ERR(parent));
	struct spi_controller *ctlr = spi_alloc_master(parent, 0);
	ASSERT_TRUE(ctlr != nullptr);
	ctlr->transfer_one = copy_one;
	ctlr->set_cs = set_cs;
	ctlr->bits_per_word_mask = SPI_BPW_MASK(8);
	ctlr->max_speed_hz = 10000000;
	ASSERT_EQ(spi_register_controller(ctlr), 0);
	struct spi_board_info chip = {};
	strscpy(chip.modalias, "spibench-chip", sizeof chip.modalias);
	chip.max_speed_hz = 1000000;
	struct spi_device *spi = spi_new_device(ctlr, &chip);
	ASSERT_TRUE(spi != nullptr);

	u8 tx[4] = {1, 2, 3, 4}, rx[4] = {};
	struct spi_transfer x = {};
	x.tx_buf = tx;
	x.rx_buf = rx;
	x.len = 4;
	struct spi_message m;
	spi_message_init(&m);
	spi_message_add_tail(&x, &m);
	int err = spi_sync(spi, &m);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		err |= spi_sync(spi, &m);
	ovbench_stop("spi.sync_4_bytes", rounds, "message");
	EXPECT_EQ(err, 0);
	EXPECT_EQ(memcmp(tx, rx, 4), 0);

	spi_unregister_controller(ctlr);
	root_device_unregister(parent);
}
