// XDP (programs run on received frames before packet buffers exist):
// what the device core offers its drivers so far.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct net_device;

// A receive queue's memory model: its allocator's type and ID.
enum xdp_mem_type {
	MEM_TYPE_PAGE_SHARED = 0,
	MEM_TYPE_PAGE_ORDER0,
	MEM_TYPE_PAGE_POOL,
	MEM_TYPE_XSK_BUFF_POOL,
	MEM_TYPE_MAX,
};

struct xdp_mem_info {
	u32 type;
	u32 id;
};

// Where a frame came from and where it leaves (the device map's
// programs see both), and whose memory it is.
struct xdp_rxq_info {
	struct net_device *dev;
	u32 queue_index;
	struct xdp_mem_info mem;
};

struct xdp_txq_info {
	struct net_device *dev;
};

// One frame as an XDP program's context: metadata, then packet data,
// in one buffer of frame_sz bytes.
struct xdp_buff {
	void *data;
	void *data_end;
	void *data_meta;
	void *data_hard_start;
	struct xdp_rxq_info *rxq;
	struct xdp_txq_info *txq;
	u32 frame_sz;
};

// A frame on its way out of the receiving path: written into its own
// buffer's headroom, ahead of what is left of it (headroom), the
// metadata (metasize) and the data.
struct xdp_frame {
	void *data;
	u16 len;
	u16 headroom;
	u32 metasize : 8;
	u32 frame_sz : 24;
	struct xdp_mem_info mem;
	struct net_device *dev_rx;
};

// A device's transmit operation is told to push the batch out now.
#define XDP_XMIT_FLUSH (1U << 0)

// A registered allocator of frame memory.
struct xdp_mem_allocator {
	struct xdp_mem_info mem;
	void *allocator;
};

// What one run of a CPU map's thread did with the frames' programs.
struct xdp_cpumap_stats {
	unsigned int redirect;
	unsigned int pass;
	unsigned int drop;
};

__BEGIN_DECLS
// Warns, with the calling function and line, about a misuse of XDP frames.
void xdp_warn(const char *msg, const char *func, const int line);
// The frame of a buffer, in its headroom; null when the headroom cannot
// hold the record, the driver left no tailroom, or the buffer is of a
// zero-copy pool.
struct xdp_frame *xdp_convert_buff_to_frame(struct xdp_buff *xdp);
// Give a frame's or a buffer's memory back to its allocator.
void xdp_return_frame(struct xdp_frame *xdpf);
void xdp_return_frame_rx_napi(struct xdp_frame *xdpf);
void xdp_return_buff(struct xdp_buff *xdp);
__END_DECLS

#define XDP_WARN(msg) xdp_warn(msg, __func__, __LINE__)
