// Register maps as the tests use them: a device behind a byte-stream bus
// with big-endian addresses and values of one or two bytes each, whose
// registers are an array and whose every transfer is logged; a write can
// be made to fail once.
#pragma once

#include "ovtest.h"

#include "../../../../drivers/base/regmap/internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/regmap.h>
#include <ovrin/string.h>

namespace regmaptest {

struct xfer {
	bool write;
	unsigned int reg;
	unsigned int count; // values after the address
	u8 bytes[48];
	size_t len;
};

struct fakedev {
	unsigned int reg_bytes;
	unsigned int val_bytes;
	u32 hw[0x400];
	xfer log[64];
	int nlog;
	int fail_write; // returned by the next write, then cleared
	bool pairs;	// writes are address/value pairs (multi-register writes)
};

inline fakedev fdev;

inline unsigned int parse_be(const u8 *b, unsigned int n)
{
	unsigned int v = 0;
	for (unsigned int i = 0; i < n; i++)
		v = v << 8 | b[i];
	return v;
}

inline void put_be(u8 *b, unsigned int v, unsigned int n)
{
	for (unsigned int i = n; i-- > 0; v >>= 8)
		b[i] = u8(v);
}

inline void log_xfer(bool write, unsigned int reg, unsigned int count, const u8 *bytes, size_t len)
{
	if (fdev.nlog >= int(ARRAY_SIZE(fdev.log)))
		return;
	xfer &x = fdev.log[fdev.nlog++];
	x.write = write;
	x.reg = reg;
	x.count = count;
	x.len = len < sizeof x.bytes ? len : sizeof x.bytes;
	memcpy(x.bytes, bytes, x.len);
}

inline int fake_write(void *, const void *data, size_t count)
{
	const u8 *b = static_cast<const u8 *>(data);
	unsigned int reg = parse_be(b, fdev.reg_bytes);
	unsigned int n = unsigned(count - fdev.reg_bytes) / fdev.val_bytes;
	if (fdev.pairs)
		n = unsigned(count) / (fdev.reg_bytes + fdev.val_bytes);
	log_xfer(true, reg, n, b, count);
	if (fdev.fail_write) {
		int e = fdev.fail_write;
		fdev.fail_write = 0;
		return e;
	}
	if (fdev.pairs) {
		for (unsigned int i = 0; i < n; i++) {
			const u8 *pair = b + i * (fdev.reg_bytes + fdev.val_bytes);
			unsigned int r = parse_be(pair, fdev.reg_bytes);
			if (r < ARRAY_SIZE(fdev.hw))
				fdev.hw[r] = parse_be(pair + fdev.reg_bytes, fdev.val_bytes);
		}
		return 0;
	}
	for (unsigned int i = 0; i < n && reg + i < ARRAY_SIZE(fdev.hw); i++)
		fdev.hw[reg + i] = parse_be(b + fdev.reg_bytes + i * fdev.val_bytes, fdev.val_bytes);
	return 0;
}

inline int fake_read(void *, const void *reg_buf, size_t reg_size, void *val_buf, size_t val_size)
{
	unsigned int reg = parse_be(static_cast<const u8 *>(reg_buf), unsigned(reg_size));
	unsigned int n = unsigned(val_size) / fdev.val_bytes;
	log_xfer(false, reg, n, static_cast<const u8 *>(reg_buf), reg_size);
	for (unsigned int i = 0; i < n; i++)
		put_be(static_cast<u8 *>(val_buf) + i * fdev.val_bytes,
		       reg + i < ARRAY_SIZE(fdev.hw) ? fdev.hw[reg + i] : 0, fdev.val_bytes);
	return 0;
}

inline const struct regmap_bus fake_bus = {
	.write = fake_write,
	.read = fake_read,
	.reg_format_endian_default = REGMAP_ENDIAN_BIG,
	.val_format_endian_default = REGMAP_ENDIAN_BIG,
};

inline const struct regmap_bus fake_bus_max2 = {
	.write = fake_write,
	.read = fake_read,
	.reg_format_endian_default = REGMAP_ENDIAN_BIG,
	.val_format_endian_default = REGMAP_ENDIAN_BIG,
	.max_raw_write = 2,
};

// A fresh device of reg_bits-bit addresses and 8-bit values.
inline void reset(unsigned int reg_bits = 8, unsigned int val_bits = 8)
{
	memset(&fdev, 0, sizeof fdev);
	fdev.reg_bytes = reg_bits / 8;
	fdev.val_bytes = val_bits / 8;
}

inline struct regmap_config config(int reg_bits = 8, int val_bits = 8)
{
	struct regmap_config c = {};
	c.reg_bits = reg_bits;
	c.val_bits = val_bits;
	return c;
}

inline struct regmap *make(const struct regmap_config &c, const struct regmap_bus *bus = &fake_bus)
{
	reset(unsigned(c.reg_bits), unsigned(c.val_bits));
	return __regmap_init(nullptr, bus, nullptr, &c, nullptr, nullptr);
}

inline int writes()
{
	int n = 0;
	for (int i = 0; i < fdev.nlog; i++)
		n += fdev.log[i].write;
	return n;
}

} // namespace regmaptest
