// XDP programs moving their buffer's bounds: the packet's start against
// the reserved head room and the 14 bytes a packet keeps, metadata in
// steps of 4 up to 32 and on drivers without it, the end against the
// reserved tail room with grown bytes zeroed and an oversized frame
// refused once loudly; and the event output's length check.
#include "ovtest.h"
#include "bpf_prog_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

constexpr int HEAD = 44, TAIL = 54, META = 65 - 11, ADJ_TAIL = 65;

// A 4096-byte frame with 256 bytes of head room and a 100-byte packet;
// metadata supported (empty) unless asked otherwise.
struct frame {
	u8 *buf = static_cast<u8 *>(kmalloc(4096, GFP_KERNEL));
	struct xdp_rxq_info rxq = {};
	struct xdp_buff xdp = {};
	~frame() { kfree(buf); }
	frame(const frame &) = delete;
	explicit frame(bool meta = true, unsigned int len = 100)
	{
		for (unsigned int i = 0; i < 4096; i++)
			buf[i] = u8(i * 7);
		xdp.data_hard_start = buf;
		xdp.data = buf + 256;
		xdp.data_end = buf + 256 + len;
		xdp.data_meta = meta ? xdp.data : buf + 257;
		xdp.rxq = &rxq;
		xdp.frame_sz = 4096;
	}
	long head() const { return static_cast<u8 *>(xdp.data) - buf; }
	long end() const { return static_cast<u8 *>(xdp.data_end) - buf; }
	long meta() const { return static_cast<u8 *>(xdp.data_meta) - buf; }
};

s32 adjust(frame &f, int helper, int off)
{
	return bpfnet::call_once(BPF_PROG_TYPE_XDP, &f.xdp, helper, off);
}

} // namespace

OVTEST(bpf_xdp, adjust_head)
{
	const struct {
		const char *what;
		int off;
		s32 result;
		long head;
	} cases[] = {
		{"into the frame record's room", -256, -EINVAL, 256},
		{"to the frame record", -232, 0, 24},
		{"leaving 13 bytes", 87, -EINVAL, 256},
		{"leaving 14 bytes", 86, 0, 342},
	};
	for (const auto &c : cases) {
		frame f;
		s32 r = adjust(f, HEAD, c.off);
		if (r != c.result)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(f.head(), c.head);
		EXPECT_EQ(f.meta(), c.head);
		EXPECT_EQ(f.end(), 356);
	}

	// Metadata moves with the start, and counts against the head room.
	frame f;
	ASSERT_EQ(adjust(f, META, -8), 0);
	u8 meta[8];
	memcpy(meta, f.buf + 248, 8);
	EXPECT_EQ(adjust(f, HEAD, -228), -EINVAL);
	EXPECT_EQ(adjust(f, HEAD, -224), 0);
	EXPECT_EQ(f.head(), 32);
	EXPECT_EQ(f.meta(), 24);
	EXPECT_EQ(memcmp(f.buf + 24, meta, 8), 0);

	// Without metadata support the whole head room less 24 is usable.
	frame plain(false);
	EXPECT_EQ(adjust(plain, HEAD, -232), 0);
	EXPECT_EQ(plain.head(), 24);
}

OVTEST(bpf_xdp, adjust_meta)
{
	frame f;
	EXPECT_EQ(adjust(f, META, -4), 0);
	EXPECT_EQ(f.meta(), 252);
	EXPECT_EQ(adjust(f, META, -30), -EACCES); // 34 bytes: not a multiple of 4
	EXPECT_EQ(adjust(f, META, -36), -EACCES); // 40 bytes: over 32
	EXPECT_EQ(f.meta(), 252);
	EXPECT_EQ(adjust(f, META, -28), 0);
	EXPECT_EQ(f.meta(), 224);
	EXPECT_EQ(adjust(f, META, 33), -EINVAL); // past the data
	EXPECT_EQ(adjust(f, META, 32), 0);
	EXPECT_EQ(f.meta(), 256);

	// Metadata reaching into the frame record's room.
	frame low;
	EXPECT_EQ(adjust(low, HEAD, -228), 0);
	EXPECT_EQ(adjust(low, META, -8), -EINVAL);
	EXPECT_EQ(adjust(low, META, -4), 0);

	frame none(false);
	EXPECT_EQ(adjust(none, META, -4), -ENOTSUPP);
	EXPECT_EQ(none.meta(), 257);
}

OVTEST(bpf_xdp, adjust_tail)
{
	{
		frame f;
		EXPECT_EQ(adjust(f, ADJ_TAIL, 8), 0);
		EXPECT_EQ(f.end(), 364);
		for (int i = 356; i < 364; i++)
			EXPECT_EQ(f.buf[i], 0);
		EXPECT_EQ(f.buf[364], u8(364 * 7));
	}
	const struct {
		const char *what;
		int off;
		s32 result;
		long end;
	} cases[] = {
		{"to the shared info", 4096 - 256 - 356, 0, 3840},
		{"into the shared info", 4096 - 256 - 356 + 1, -EINVAL, 356},
		{"leaving 14 bytes", -86, 0, 270},
		{"leaving 13 bytes", -87, -EINVAL, 356},
	};
	for (const auto &c : cases) {
		frame f;
		s32 r = adjust(f, ADJ_TAIL, c.off);
		if (r != c.result)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(f.end(), c.end);
	}

	// A driver's frame size over a page: refused, said once.
	frame big;
	big.xdp.frame_sz = 4097;
	EXPECT_EQ(adjust(big, ADJ_TAIL, -4), -EINVAL);
	EXPECT_EQ(adjust(big, ADJ_TAIL, -4), -EINVAL);
	EXPECT_EQ(big.end(), 356);
	struct kmsg_dumper d = {};
	d.active = true;
	kmsg_dump_rewind(&d);
	char line[160];
	size_t len;
	int said = 0;
	while (kmsg_dump_get_line(&d, false, line, sizeof line - 1, &len)) {
		line[len] = 0;
		if (strstr(line, "Too BIG xdp->frame_sz = 4097"))
			said++;
	}
	EXPECT_EQ(said, 1);
}

OVTEST(bpf_xdp, event_output_length)
{
	frame f;
	// Flags carry the packet length to append in bits 32-51; the helper is
	// called directly (the map argument is not reached on these paths).
	EXPECT_EQ(s64(bpf_xdp_event_output(reinterpret_cast<unsigned long>(&f.xdp), 0, 101ull << 32, 0, 0)), -EFAULT);
	EXPECT_EQ(s64(bpf_xdp_event_output(reinterpret_cast<unsigned long>(&f.xdp), 0, 1ull << 52, 0, 0)), -EINVAL);
	u8 out[4];
	EXPECT_EQ(bpf_xdp_copy(out, f.xdp.data, 2, 4), 0u);
	EXPECT_EQ(memcmp(out, f.buf + 258, 4), 0);
}
