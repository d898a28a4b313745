// XDP (programs run on received frames before packet buffers exist):
// what the device core offers its drivers so far.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct net_device;

// Where a frame came from and where it leaves (the device map's
// programs see both).
struct xdp_rxq_info {
	struct net_device *dev;
	u32 queue_index;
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

__BEGIN_DECLS
// Warns, with the calling function and line, about a misuse of XDP frames.
void xdp_warn(const char *msg, const char *func, const int line);
__END_DECLS

#define XDP_WARN(msg) xdp_warn(msg, __func__, __LINE__)
