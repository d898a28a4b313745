// Helpers of XDP programs on a raw receive buffer: moving the packet's
// start (adding or stripping headers), reserving metadata in front of
// it, moving its end, and sending an event record with packet bytes.
// The buffer's first 24 bytes stay free for the frame record it may
// become, its last 256 for a packet buffer's shared info.
#include <ovrin/bpf.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/string.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

// Room the packet never reaches: the frame record at the buffer's start,
// a packet buffer's shared info at its end; and the least it keeps.
constexpr unsigned XDP_FRAME_RESERVED = 24, XDP_SHINFO_RESERVED = 256, ETH_HLEN_MIN = 14;

template <typename T>
T *arg(u64 r)
{
	return reinterpret_cast<T *>(unsigned(r));
}

u8 *at(void *p)
{
	return static_cast<u8 *>(p);
}

bool frame_sz_warned;

bool meta_supported(const struct xdp_buff *xdp)
{
	return xdp->data_meta <= xdp->data;
}

} // namespace

extern "C" {

unsigned long bpf_xdp_copy(void *dst, const void *src, unsigned long off, unsigned long len)
{
	memcpy(dst, static_cast<const u8 *>(src) + off, len);
	return 0;
}

u64 bpf_xdp_adjust_head(u64 xdp_arg, u64 offset, u64, u64, u64)
{
	struct xdp_buff *xdp = arg<struct xdp_buff>(xdp_arg);
	int off = int(offset);
	unsigned long metalen = meta_supported(xdp) ? unsigned(at(xdp->data) - at(xdp->data_meta)) : 0;
	u8 *data = at(xdp->data) + off;
	if (data < at(xdp->data_hard_start) + XDP_FRAME_RESERVED + metalen || data > at(xdp->data_end) - ETH_HLEN_MIN)
		return u64(-EINVAL);
	if (metalen)
		memmove(at(xdp->data_meta) + off, xdp->data_meta, metalen);
	// The metadata's start moves along even when empty or unsupported, so
	// that it keeps its place relative to the data.
	xdp->data_meta = at(xdp->data_meta) + off;
	xdp->data = data;
	return 0;
}

u64 bpf_xdp_adjust_meta(u64 xdp_arg, u64 offset, u64, u64, u64)
{
	struct xdp_buff *xdp = arg<struct xdp_buff>(xdp_arg);
	if (!meta_supported(xdp))
		return u64(-ENOTSUPP);
	u8 *meta = at(xdp->data_meta) + int(offset);
	if (meta < at(xdp->data_hard_start) + XDP_FRAME_RESERVED || meta > at(xdp->data))
		return u64(-EINVAL);
	unsigned long metalen = unsigned(at(xdp->data) - meta);
	if ((metalen & 3) || metalen > 32)
		return u64(-EACCES);
	xdp->data_meta = meta;
	return 0;
}

u64 bpf_xdp_adjust_tail(u64 xdp_arg, u64 offset, u64, u64, u64)
{
	struct xdp_buff *xdp = arg<struct xdp_buff>(xdp_arg);
	int off = int(offset);
	u8 *data_end = at(xdp->data_end) + off;
	if (data_end > at(xdp->data_hard_start) + xdp->frame_sz - XDP_SHINFO_RESERVED)
		return u64(-EINVAL);
	if (xdp->frame_sz > 4096) {
		// A driver's error, said once.
		if (!frame_sz_warned) {
			frame_sz_warned = true;
			WARN(1, "Too BIG xdp->frame_sz = %d\n", int(xdp->frame_sz));
		}
		return u64(-EINVAL);
	}
	if (data_end < at(xdp->data) + ETH_HLEN_MIN)
		return u64(-EINVAL);
	if (off > 0)
		memset(xdp->data_end, 0, unsigned(off));
	xdp->data_end = data_end;
	return 0;
}

u64 bpf_xdp_event_output(u64 xdp_arg, u64 map, u64 flags, u64 meta, u64 meta_size)
{
	struct xdp_buff *xdp = arg<struct xdp_buff>(xdp_arg);
	u64 xdp_size = (flags & BPF_F_CTXLEN_MASK) >> 32;
	if (flags & ~(BPF_F_CTXLEN_MASK | BPF_F_INDEX_MASK))
		return u64(-EINVAL);
	if (!xdp || xdp_size > u64(at(xdp->data_end) - at(xdp->data)))
		return u64(-EFAULT);
	return bpf_event_output(arg<struct bpf_map>(map), flags, arg<void>(meta), meta_size, xdp->data, xdp_size,
				reinterpret_cast<void *>(bpf_xdp_copy));
}

constinit const struct bpf_func_proto bpf_xdp_event_output_proto = {
	.func = bpf_xdp_event_output,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_CONST_MAP_PTR, ARG_ANYTHING, ARG_PTR_TO_MEM, ARG_CONST_SIZE_OR_ZERO},
};

#define ADJUST_PROTO(name)                                     \
	constinit const struct bpf_func_proto name##_proto = { \
		.func = name,                                  \
		.ret_type = RET_INTEGER,                       \
		.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING},    \
	};
ADJUST_PROTO(bpf_xdp_adjust_head)
ADJUST_PROTO(bpf_xdp_adjust_meta)
ADJUST_PROTO(bpf_xdp_adjust_tail)
#undef ADJUST_PROTO

} // extern "C"
