// The "xdp" trace events: exceptions, bulk transmissions and redirects of
// the XDP path, the device and CPU maps' transmissions and threads, and
// the memory model's allocators connecting, disconnecting and failing to
// take a page back.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct bpf_map;
struct bpf_prog;
struct net_device;
struct page;
struct xdp_cpumap_stats;
struct xdp_mem_allocator;
struct xdp_mem_info;
struct xdp_rxq_info;

DECLARE_TRACE_EVENT(xdp_exception, (const struct net_device *dev, const struct bpf_prog *xdp, u32 act),
		    (dev, xdp, act))
DECLARE_TRACE_EVENT(xdp_bulk_tx, (const struct net_device *dev, int sent, int drops, int err),
		    (dev, sent, drops, err))
// A redirect's target is a device index without a map, else the map's
// entry (of a device map: its first word is the device).
#define XDP_REDIRECT_PROTO                                                                                   \
	(const struct net_device *dev, const struct bpf_prog *xdp, const void *tgt, int err, const struct bpf_map *map, \
	 u32 index)
#define XDP_REDIRECT_ARGS (dev, xdp, tgt, err, map, index)
DECLARE_TRACE_EVENT(xdp_redirect, XDP_REDIRECT_PROTO, XDP_REDIRECT_ARGS)
DECLARE_TRACE_EVENT(xdp_redirect_err, XDP_REDIRECT_PROTO, XDP_REDIRECT_ARGS)
DECLARE_TRACE_EVENT(xdp_redirect_map, XDP_REDIRECT_PROTO, XDP_REDIRECT_ARGS)
DECLARE_TRACE_EVENT(xdp_redirect_map_err, XDP_REDIRECT_PROTO, XDP_REDIRECT_ARGS)
DECLARE_TRACE_EVENT(xdp_cpumap_kthread,
		    (int map_id, unsigned int processed, unsigned int drops, int sched,
		     const struct xdp_cpumap_stats *xdp_stats),
		    (map_id, processed, drops, sched, xdp_stats))
DECLARE_TRACE_EVENT(xdp_cpumap_enqueue, (int map_id, unsigned int processed, unsigned int drops, int to_cpu),
		    (map_id, processed, drops, to_cpu))
DECLARE_TRACE_EVENT(xdp_devmap_xmit,
		    (const struct net_device *from_dev, const struct net_device *to_dev, int sent, int drops, int err),
		    (from_dev, to_dev, sent, drops, err))
DECLARE_TRACE_EVENT(mem_disconnect, (const struct xdp_mem_allocator *xa), (xa))
DECLARE_TRACE_EVENT(mem_connect, (const struct xdp_mem_allocator *xa, const struct xdp_rxq_info *rxq), (xa, rxq))
DECLARE_TRACE_EVENT(mem_return_failed, (const struct xdp_mem_info *mem, const struct page *page), (mem, page))
// clang-format on
