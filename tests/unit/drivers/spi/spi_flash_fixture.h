// A small SPI flash behind the tests' controller: it answers the JEDEC
// identification (0x9f) and the read (0x03, address most significant
// byte first, as many address bytes as were sent) from a fixed pattern,
// and logs every byte and every transfer's width it is sent.  Built as
// messages (transfer_one) or, with a memory engine, as operations
// (exec_op and direct mappings); an engine can be made to take any
// operation and then decline what is not a flash command, so that those
// go out as messages after all.
#pragma once

#include "spi_fixture.h"

#include <ovrin/limits.h>
#include <ovrin/spi_mem.h>
#include <ovrin/sprintf.h>

namespace spitest {

inline constexpr u8 jedec_id[3] = {0xef, 0x40, 0x18};

// The flash's content at an address.
inline u8 pattern(u64 addr)
{
	return u8(addr * 37 + (addr >> 8) + 1);
}

inline bool holds_pattern(const u8 *buf, size_t len, u64 from)
{
	for (size_t i = 0; i < len; i++)
		if (buf[i] != pattern(from + i))
			return false;
	return true;
}

enum class engine { none, flash, taking_everything };

struct flash : fake {
	// What the flash was sent, as hexadecimal, and each transfer's
	// direction and width ("t1t1r2": two single-line sends, a dual read).
	char wire[96] = {};
	char widths[24] = {};
	u8 cmd[16] = {};
	unsigned ncmd = 0;
	unsigned engine_ops = 0;
	int dirmaps = 0;
	bool refuse_dirmap = false;
	// What the engine calls the memory.
	const char *name_answer = nullptr;
	size_t max_message = 0, max_transfer = 0;

	static flash *of(struct spi_controller *c) { return static_cast<flash *>(fake::of(c)); }
	static flash *of(struct spi_mem *mem) { return of(mem->spi->controller); }

	static void answer(const u8 *cmd, unsigned ncmd, u64 addr, u8 *rx, size_t len)
	{
		for (size_t i = 0; i < len; i++) {
			if (ncmd && cmd[0] == 0x9f)
				rx[i] = jedec_id[i % sizeof jedec_id];
			else if (ncmd && cmd[0] == 0x03)
				rx[i] = pattern(addr + i);
			else
				rx[i] = 0;
		}
	}

	void log_width(char dir, unsigned nbits)
	{
		size_t n = strlen(widths);
		if (n + 2 < sizeof widths) {
			widths[n] = dir;
			widths[n + 1] = char('0' + nbits);
		}
	}

	static void select(struct spi_device *spi, bool) { of(spi->controller)->ncmd = 0; }

	static int xfer(struct spi_controller *c, struct spi_device *, struct spi_transfer *x)
	{
		flash *f = of(c);
		f->transfers++;
		if (x->tx_buf) {
			f->log_width('t', x->tx_nbits);
			const u8 *p = static_cast<const u8 *>(x->tx_buf);
			for (unsigned i = 0; i < x->len; i++) {
				size_t n = strlen(f->wire);
				if (n + 3 < sizeof f->wire)
					snprintf(f->wire + n, sizeof f->wire - n, "%02x", p[i]);
				if (f->ncmd < sizeof f->cmd)
					f->cmd[f->ncmd++] = p[i];
			}
		}
		if (x->rx_buf) {
			f->log_width('r', x->rx_nbits);
			u64 addr = 0;
			for (unsigned i = 1; i < f->ncmd; i++)
				addr = addr << 8 | f->cmd[i];
			answer(f->cmd, f->ncmd, addr, static_cast<u8 *>(x->rx_buf), x->len);
		}
		return 0;
	}

	static size_t message_limit(struct spi_device *spi) { return of(spi->controller)->max_message; }
	static size_t transfer_limit(struct spi_device *spi) { return of(spi->controller)->max_transfer; }

	static int exec_op(struct spi_mem *mem, const struct spi_mem_op *op)
	{
		flash *f = of(mem);
		f->engine_ops++;
		if (op->cmd.opcode != 0x9f && op->cmd.opcode != 0x03)
			return -ENOTSUPP;
		if (op->data.dir != SPI_MEM_DATA_IN)
			return -EIO;
		u8 c = u8(op->cmd.opcode);
		answer(&c, 1, op->addr.val, static_cast<u8 *>(op->data.buf.in), op->data.nbytes);
		return 0;
	}

	static bool take_everything(struct spi_mem *, const struct spi_mem_op *) { return true; }
	static const char *get_name(struct spi_mem *mem) { return of(mem)->name_answer; }

	static int dirmap_create(struct spi_mem_dirmap_desc *desc)
	{
		flash *f = of(desc->mem);
		if (f->refuse_dirmap)
			return -ENOTSUPP;
		f->dirmaps++;
		return 0;
	}

	static void dirmap_destroy(struct spi_mem_dirmap_desc *desc) { of(desc->mem)->dirmaps--; }

	static ssize_t dirmap_read(struct spi_mem_dirmap_desc *desc, u64 offs, size_t len, void *buf)
	{
		u8 c = 0x03;
		answer(&c, 1, desc->info.offset + offs, static_cast<u8 *>(buf), len);
		return ssize_t(len);
	}

	static constexpr struct spi_controller_mem_ops flash_ops = {
		.exec_op = exec_op,
		.get_name = get_name,
		.dirmap_create = dirmap_create,
		.dirmap_destroy = dirmap_destroy,
		.dirmap_read = dirmap_read,
	};
	static constexpr struct spi_controller_mem_ops open_ops = {
		.supports_op = take_everything,
		.exec_op = exec_op,
	};

	explicit flash(engine e = engine::none, const char *name = "spiflash") : fake(name)
	{
		if (!ctlr)
			return;
		ctlr->transfer_one = xfer;
		ctlr->set_cs = select;
		ctlr->max_message_size = message_limit;
		ctlr->max_transfer_size = transfer_limit;
		if (e == engine::flash)
			ctlr->mem_ops = &flash_ops;
		else if (e == engine::taking_everything)
			ctlr->mem_ops = &open_ops;
		max_message = max_transfer = SIZE_MAX;
	}

	void clear()
	{
		memset(wire, 0, sizeof wire);
		memset(widths, 0, sizeof widths);
		transfers = 0;
		engine_ops = 0;
	}
};

} // namespace spitest
