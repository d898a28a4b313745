// String I/O against a real FIFO port: the simulated board's second UART in
// loopback, whose transmit register feeds its 16-byte receive FIFO.  Every
// element written must arrive once and in order, every read must take one
// byte out of the FIFO, and the memory side must hold the elements at the
// buffer's alignment without touching the bytes around it.  The register
// keeps only the low byte of each access, so elements are chosen to differ
// in it.  QEMU's board has no such port: the cases run on the simulator.
#include "ovtest.h"

#include <asm/io.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned long UART1 = 0xf1012100;
constexpr unsigned long RBR = UART1 + 0x00, FCR = UART1 + 0x08, MCR = UART1 + 0x10, LSR = UART1 + 0x14;
constexpr u8 CANARY = 0xa5;

volatile void __iomem *reg(unsigned long a)
{
	return reinterpret_cast<volatile void __iomem *>(a);
}

class loopback_fifo {
public:
	loopback_fifo()
	{
		writel_relaxed(0x07, reg(FCR)); // FIFOs on, both cleared
		writel_relaxed(0x10, reg(MCR)); // loopback
	}
	~loopback_fifo()
	{
		drain(nullptr, 0);
		writel_relaxed(0, reg(MCR));
		writel_relaxed(0, reg(FCR));
	}
	// Takes what the FIFO holds (up to max bytes kept); the count.
	static unsigned drain(u8 *out, unsigned max)
	{
		unsigned n = 0;
		while (readl_relaxed(reg(LSR)) & 1) {
			u8 b = u8(readl_relaxed(reg(RBR)));
			if (n < max)
				out[n] = b;
			n++;
		}
		return n;
	}
	static void fill(const u8 *bytes, unsigned n)
	{
		for (unsigned i = 0; i < n; i++)
			writeb_relaxed(bytes[i], reg(RBR));
	}
};

// Element i's low byte: distinct, and never one of the filler bytes that a
// cut at the wrong place would expose.
u8 low(unsigned i)
{
	return u8(0x11 + 0x0d * i);
}

const unsigned counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 13, 15, 16};
const unsigned widths[] = {1, 2, 4};

const char *case_name(const char *what, unsigned width, unsigned n, unsigned mis)
{
	static char text[40];
	snprintf(text, sizeof(text), "%s%u count %u offset %u", what, width * 8, n, mis);
	return text;
}

} // namespace

OVTEST(io_string, writes_send_each_element_once_in_order)
{
	if (ovtest_platform_on_qemu())
		return;
	loopback_fifo fifo;
	alignas(4) u8 buf[16 * 4 + 8];
	for (unsigned width : widths) {
		for (unsigned n : counts) {
			for (unsigned mis = 0; mis < 4; mis++) {
				t->context = case_name("__raw_writes", width, n, mis);
				// Each element: its low byte, then filler bytes
				// 0x80 + i that no low byte equals.
				memset(buf, 0xee, sizeof(buf));
				for (unsigned i = 0; i < n; i++) {
					buf[mis + i * width] = low(i);
					for (unsigned k = 1; k < width; k++)
						buf[mis + i * width + k] = u8(0x80 + i * 4 + k);
				}
				const u8 *src = buf + mis;
				if (width == 1)
					__raw_writesb(reg(RBR), src, int(n));
				else if (width == 2)
					__raw_writesw(reg(RBR), src, int(n));
				else
					__raw_writesl(reg(RBR), src, int(n));
				u8 got[20];
				unsigned seen = loopback_fifo::drain(got, sizeof(got));
				EXPECT_EQ(seen, n);
				bool in_order = true;
				for (unsigned i = 0; i < n && i < seen; i++)
					in_order &= got[i] == low(i);
				EXPECT_TRUE(in_order);
			}
		}
	}
}

OVTEST(io_string, reads_fill_exactly_the_buffer)
{
	if (ovtest_platform_on_qemu())
		return;
	loopback_fifo fifo;
	alignas(4) u8 buf[16 * 4 + 8];
	// One byte more than the count (the FIFO permitting), left behind by
	// exactly count reads.
	u8 bytes[17];
	for (unsigned i = 0; i < 17; i++)
		bytes[i] = low(i);
	for (unsigned width : widths) {
		for (unsigned n : counts) {
			for (unsigned mis = 0; mis < 4; mis++) {
				t->context = case_name("__raw_reads", width, n, mis);
				memset(buf, CANARY, sizeof(buf));
				unsigned extra = n < 16;
				loopback_fifo::fill(bytes, n + extra);
				u8 *dst = buf + mis;
				if (width == 1)
					__raw_readsb(reg(RBR), dst, int(n));
				else if (width == 2)
					__raw_readsw(reg(RBR), dst, int(n));
				else
					__raw_readsl(reg(RBR), dst, int(n));
				// Exactly n reads: the last byte is still there.
				u8 left = 0;
				EXPECT_EQ(loopback_fifo::drain(&left, 1), extra);
				if (extra)
					EXPECT_EQ(left, bytes[n]);
				// Element i reads as its byte zero-extended, stored
				// little-endian at dst + i * width.
				bool ok = true;
				for (unsigned j = 0; j < sizeof(buf); j++) {
					u8 want = CANARY;
					if (j >= mis && j < mis + n * width)
						want = (j - mis) % width ? 0 : bytes[(j - mis) / width];
					ok &= buf[j] == want;
				}
				EXPECT_TRUE(ok);
			}
		}
	}
}

OVTEST(io_string, count_zero_touches_nothing)
{
	if (ovtest_platform_on_qemu())
		return;
	loopback_fifo fifo;
	const u8 one = 0x5a;
	loopback_fifo::fill(&one, 1);
	alignas(4) u8 buf[8];
	memset(buf, CANARY, sizeof(buf));
	__raw_readsb(reg(RBR), buf, 0);
	__raw_readsw(reg(RBR), buf, 0);
	__raw_readsl(reg(RBR), buf, 0);
	__raw_writesb(reg(RBR), buf, 0);
	__raw_writesw(reg(RBR), buf, 0);
	__raw_writesl(reg(RBR), buf, 0);
	EXPECT_EQ(memchr_inv(buf, CANARY, sizeof(buf)), nullptr);
	u8 got = 0;
	EXPECT_EQ(loopback_fifo::drain(&got, 1), 1u);
	EXPECT_EQ(got, one);
}
