// A test SPI controller whose receive line is wired to its transmit line:
// every word sent comes back (a receive-only transfer reads zeros).  It
// carries one device at chip select 0 for the user-space driver, so that
// /dev/spidevB.0 appears while the module is loaded.  The clock and word
// size of the last transfer are readable as parameters.
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/spi.h>
#include <ovrin/string.h>

namespace {

struct device *parent;
struct spi_controller *ctlr;
unsigned last_hz, last_bits, transfers;

int loopback_transfer_one(struct spi_controller *, struct spi_device *, struct spi_transfer *xfer)
{
	if (xfer->rx_buf) {
		if (xfer->tx_buf)
			memcpy(xfer->rx_buf, xfer->tx_buf, xfer->len);
		else
			memset(xfer->rx_buf, 0, xfer->len);
	}
	last_hz = xfer->speed_hz;
	last_bits = xfer->bits_per_word;
	transfers++;
	return 0;
}

__init int spi_loopback_init(void)
{
	parent = __root_device_register("spi_loopback", THIS_MODULE);
	if (IS_ERR(parent))
		return int(PTR_ERR(parent));
	ctlr = spi_alloc_master(parent, 0);
	if (!ctlr) {
		root_device_unregister(parent);
		return -ENOMEM;
	}
	ctlr->num_chipselect = 1;
	ctlr->mode_bits = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST | SPI_3WIRE | SPI_LOOP;
	ctlr->bits_per_word_mask = SPI_BPW_MASK(8) | SPI_BPW_MASK(16) | SPI_BPW_MASK(32);
	ctlr->min_speed_hz = 1000;
	ctlr->max_speed_hz = 10000000;
	ctlr->transfer_one = loopback_transfer_one;
	int err = spi_register_controller(ctlr);
	if (err) {
		spi_controller_put(ctlr);
		root_device_unregister(parent);
		return err;
	}
	struct spi_board_info chip = {};
	strscpy(chip.modalias, "spidev", sizeof chip.modalias);
	chip.max_speed_hz = 1000000;
	chip.bus_num = u16(ctlr->bus_num);
	if (!spi_new_device(ctlr, &chip)) {
		spi_unregister_controller(ctlr);
		root_device_unregister(parent);
		return -ENODEV;
	}
	return 0;
}

void spi_loopback_exit(void)
{
	spi_unregister_controller(ctlr);
	root_device_unregister(parent);
}

} // namespace

module_param(last_hz, uint, 0444);
module_param(last_bits, uint, 0444);
module_param(transfers, uint, 0444);
module_init(spi_loopback_init);
module_exit(spi_loopback_exit);
MODULE_LICENSE("GPL");
