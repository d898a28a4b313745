// XDP's shared helpers, as far as the device core has them: the warning
// a driver's misuse of XDP frames raises, buffers turned into frames in
// their own headroom, and frame memory given back to its allocator.  The
// page-fragment and order-0 page models are built; page pools and
// zero-copy pools are not, so no buffer of theirs becomes a frame.
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/skbuff.h>
#include <ovrin/xdp.h>

static_assert(sizeof(struct xdp_frame) == 24, "the record a frame's headroom must hold");

namespace {

// Where the data may end: the tailroom a packet buffer built on the
// frame needs for its shared information stays free.
const void *xdp_data_hard_end(const struct xdp_buff *xdp)
{
	return static_cast<const u8 *>(xdp->data_hard_start) + xdp->frame_sz -
	       SKB_DATA_ALIGN(sizeof(struct skb_shared_info));
}

void xdp_return(void *data, const struct xdp_mem_info *mem)
{
	switch (mem->type) {
	case MEM_TYPE_PAGE_SHARED:
		page_frag_free(data);
		break;
	case MEM_TYPE_PAGE_ORDER0:
		put_page(virt_to_page(data));
		break;
	default:
		// No frame of another model is ever made.
		WARN_ON(1);
		break;
	}
}

} // namespace

extern "C" {

void xdp_warn(const char *msg, const char *func, const int line)
{
	WARN(1, "XDP_WARN: %s(line:%d): %s\n", func, line, msg);
}

struct xdp_frame *xdp_convert_buff_to_frame(struct xdp_buff *xdp)
{
	if (xdp->rxq && xdp->rxq->mem.type == MEM_TYPE_XSK_BUFF_POOL)
		return nullptr;
	auto *start = static_cast<u8 *>(xdp->data_hard_start);
	auto *data = static_cast<u8 *>(xdp->data);
	long headroom = data - start;
	// Metadata marked invalid lies past the data: none.
	long metasize = data - static_cast<u8 *>(xdp->data_meta);
	if (metasize < 0)
		metasize = 0;
	if (headroom - metasize < long(sizeof(struct xdp_frame)))
		return nullptr;
	if (xdp->data_end > xdp_data_hard_end(xdp)) [[unlikely]] {
		XDP_WARN("Driver BUG: missing reserved tailroom");
		return nullptr;
	}
	auto *f = reinterpret_cast<struct xdp_frame *>(start);
	f->data = data;
	f->len = u16(static_cast<u8 *>(xdp->data_end) - data);
	f->headroom = u16(headroom - long(sizeof(struct xdp_frame)));
	f->metasize = u32(metasize);
	f->frame_sz = xdp->frame_sz;
	f->mem = xdp->rxq ? xdp->rxq->mem : xdp_mem_info{};
	f->dev_rx = nullptr;
	return f;
}

void xdp_return_frame(struct xdp_frame *xdpf)
{
	xdp_return(xdpf->data, &xdpf->mem);
}
EXPORT_SYMBOL(xdp_return_frame);

// In the receiving softirq: the same, as no allocator here keeps a
// per-CPU cache to refill.
void xdp_return_frame_rx_napi(struct xdp_frame *xdpf)
{
	xdp_return(xdpf->data, &xdpf->mem);
}

void xdp_return_buff(struct xdp_buff *xdp)
{
	static const struct xdp_mem_info shared = {};
	xdp_return(xdp->data, xdp->rxq ? &xdp->rxq->mem : &shared);
}

} // extern "C"
