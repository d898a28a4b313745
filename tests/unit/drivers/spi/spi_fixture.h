// The SPI core as the tests use it: brought up once, and a controller of
// the test's own whose transfer_one copies what it is sent into what it
// receives (or leaves a transfer running, or fails), logging every
// chip-select change it is asked for.  Registration starts the pump
// thread and unregistration waits for it to end, so both run in an actor
// of the test's scene (the test body never sleeps).
#pragma once

#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../../kernel/actors.h"
#include "../../../../drivers/spi/spi_internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spi.h>
#include <ovrin/string.h>

namespace spitest {

inline void ready()
{
	dmtest::ready();
	static bool done;
	if (done)
		return;
	done = true;
	int err = spi_core_init();
	if (err)
		printk("spitest: spi_core_init failed: %d\n", err);
}

enum class behaviour { copy, run_on, fail };

struct fake {
	struct device *parent = nullptr;
	struct spi_controller *ctlr = nullptr;
	behaviour how = behaviour::copy;
	// Chip-select levels set_cs was given, oldest first ('0' low, '1' high).
	char cs_log[64] = {};
	unsigned cs_len = 0;
	unsigned transfers = 0;
	bool registered = false;
	actors::scene *scene = nullptr;

	static fake *of(struct spi_controller *c) { return *static_cast<fake **>(spi_controller_get_devdata(c)); }

	static void set_cs(struct spi_device *spi, bool level)
	{
		fake *f = of(spi->controller);
		if (f->cs_len + 1 < sizeof f->cs_log)
			f->cs_log[f->cs_len++] = level ? '1' : '0';
	}

	static int transfer_one(struct spi_controller *c, struct spi_device *, struct spi_transfer *xfer)
	{
		fake *f = of(c);
		f->transfers++;
		switch (f->how) {
		case behaviour::run_on:
			return 1;
		case behaviour::fail:
			return -EIO;
		case behaviour::copy:
			break;
		}
		if (xfer->rx_buf && xfer->tx_buf)
			memcpy(xfer->rx_buf, xfer->tx_buf, xfer->len);
		return 0;
	}

	// A controller that is allocated but not registered yet.
	explicit fake(const char *name = "spitest")
	{
		ready();
		parent = root_device_register(name);
		if (IS_ERR(parent)) {
			parent = nullptr;
			return;
		}
		ctlr = spi_alloc_master(parent, sizeof(fake *));
		if (!ctlr)
			return;
		*static_cast<fake **>(spi_controller_get_devdata(ctlr)) = this;
		ctlr->set_cs = set_cs;
		ctlr->transfer_one = transfer_one;
		ctlr->num_chipselect = 4;
		ctlr->mode_bits = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_3WIRE | SPI_TX_DUAL | SPI_RX_DUAL;
		ctlr->bits_per_word_mask = SPI_BPW_MASK(8) | SPI_BPW_MASK(16);
	}

	static inline fake *acting;
	static inline int result;

	int add(actors::scene &s, int bus = -1)
	{
		scene = &s;
		ctlr->bus_num = s16(bus);
		acting = this;
		s.run(s.A, [] { result = spi_register_controller(acting->ctlr); });
		registered = result == 0;
		// Let the pump thread start and go idle.
		actors::settle();
		return result;
	}

	struct spi_device *device(unsigned cs, u32 mode = 0, u32 hz = 0, const char *modalias = "spitest-chip")
	{
		struct spi_device *spi = spi_alloc_device(ctlr);
		if (!spi)
			return nullptr;
		spi->chip_select = u8(cs);
		spi->mode = mode;
		spi->max_speed_hz = hz;
		strscpy(spi->modalias, modalias, sizeof spi->modalias);
		if (spi_add_device(spi)) {
			spi_dev_put(spi);
			return nullptr;
		}
		return spi;
	}

	void clear_log()
	{
		memset(cs_log, 0, sizeof cs_log);
		cs_len = 0;
	}

	~fake()
	{
		if (registered) {
			acting = this;
			scene->run(scene->A, [] { spi_unregister_controller(acting->ctlr); });
		} else if (ctlr)
			spi_controller_put(ctlr);
		if (parent)
			root_device_unregister(parent);
	}

	fake(const fake &) = delete;
	fake &operator=(const fake &) = delete;
};

// A message of the given transfers, in order.
template <size_t N>
void build(struct spi_message *m, struct spi_transfer (&x)[N])
{
	spi_message_init(m);
	for (auto &t : x)
		spi_message_add_tail(&t, m);
}

inline unsigned count(struct spi_message *m)
{
	unsigned n = 0;
	struct spi_transfer *x;
	list_for_each_entry(x, &m->transfers, transfer_list)
		n++;
	return n;
}

} // namespace spitest
