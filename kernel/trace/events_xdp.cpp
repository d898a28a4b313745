// The "xdp" trace events: what the XDP path, the device and CPU maps and
// the memory model's allocator registry report.  Every field is a 32-bit
// word; actions and memory types print by name, and the formats name their
// constants, which the system's eval maps turn into numbers for readers.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/bpf.h>
#include <ovrin/filter.h>
#include <ovrin/netdevice.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_xdp.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>

#define XDP_TRACEPOINT(name, proto, args)                                                              \
	DEFINE_TRACEPOINT(name);                                                                        \
	DEFINE_TRACEPOINT_ITER(name, proto, args)

XDP_TRACEPOINT(xdp_exception, (const struct net_device *dev, const struct bpf_prog *xdp, u32 act), (dev, xdp, act))
XDP_TRACEPOINT(xdp_bulk_tx, (const struct net_device *dev, int sent, int drops, int err), (dev, sent, drops, err))
XDP_TRACEPOINT(xdp_redirect, XDP_REDIRECT_PROTO, XDP_REDIRECT_ARGS)
XDP_TRACEPOINT(xdp_redirect_err, XDP_REDIRECT_PROTO, XDP_REDIRECT_ARGS)
XDP_TRACEPOINT(xdp_redirect_map, XDP_REDIRECT_PROTO, XDP_REDIRECT_ARGS)
XDP_TRACEPOINT(xdp_redirect_map_err, XDP_REDIRECT_PROTO, XDP_REDIRECT_ARGS)
XDP_TRACEPOINT(xdp_cpumap_kthread,
	       (int map_id, unsigned int processed, unsigned int drops, int sched,
		const struct xdp_cpumap_stats *xdp_stats),
	       (map_id, processed, drops, sched, xdp_stats))
XDP_TRACEPOINT(xdp_cpumap_enqueue, (int map_id, unsigned int processed, unsigned int drops, int to_cpu),
	       (map_id, processed, drops, to_cpu))
XDP_TRACEPOINT(xdp_devmap_xmit,
	       (const struct net_device *from_dev, const struct net_device *to_dev, int sent, int drops, int err),
	       (from_dev, to_dev, sent, drops, err))
XDP_TRACEPOINT(mem_disconnect, (const struct xdp_mem_allocator *xa), (xa))
XDP_TRACEPOINT(mem_connect, (const struct xdp_mem_allocator *xa, const struct xdp_rxq_info *rxq), (xa, rxq))
XDP_TRACEPOINT(mem_return_failed, (const struct xdp_mem_info *mem, const struct page *page), (mem, page))

namespace {

// The system's name: its classes and its eval maps share the pointer.
constexpr char xdp_system[] = "xdp";

int prog_id(const struct bpf_prog *prog)
{
	return int(prog->aux->id);
}

// Where a redirect went: through a device map, the entry's device (an
// entry starts with its device); through another map, nowhere known;
// without a map, the index is the device's.
int redirect_to_ifindex(const struct bpf_map *map, const void *tgt, u32 index)
{
	if (!map)
		return int(index);
	bool devmap = map->map_type == BPF_MAP_TYPE_DEVMAP || map->map_type == BPF_MAP_TYPE_DEVMAP_HASH;
	return devmap ? (*static_cast<struct net_device *const *>(tgt))->ifindex : 0;
}

} // namespace

TRACE_DEFINE_ENUM(xdp_system, XDP_ABORTED);
TRACE_DEFINE_ENUM(xdp_system, XDP_DROP);
TRACE_DEFINE_ENUM(xdp_system, XDP_PASS);
TRACE_DEFINE_ENUM(xdp_system, XDP_TX);
TRACE_DEFINE_ENUM(xdp_system, XDP_REDIRECT);
TRACE_DEFINE_ENUM(xdp_system, MEM_TYPE_PAGE_SHARED);
TRACE_DEFINE_ENUM(xdp_system, MEM_TYPE_PAGE_ORDER0);
TRACE_DEFINE_ENUM(xdp_system, MEM_TYPE_PAGE_POOL);
TRACE_DEFINE_ENUM(xdp_system, MEM_TYPE_XSK_BUFF_POOL);

#define XDP_EXCEPTION_FIELDS(F)                                                                         \
	F(field, "int", int, prog_id, prog_id(xdp))                                                     \
	F(field, "u32", u32, act, act)                                                                  \
	F(field, "int", int, ifindex, dev->ifindex)
TRACE_CLASS(xdp_exception, xdp_system, (const struct net_device *dev, const struct bpf_prog *xdp, u32 act),
	    XDP_EXCEPTION_FIELDS,
	    "prog_id=%d action=%s ifindex=%d", REC->prog_id, __print_symbolic(REC->act, { XDP_ABORTED, "ABORTED" },
	    { XDP_DROP, "DROP" }, { XDP_PASS, "PASS" }, { XDP_TX, "TX" }, { XDP_REDIRECT, "REDIRECT" }),
	    REC->ifindex);
TRACE_EVENT_OF(xdp_exception, xdp_exception);

#define XDP_BULK_TX_FIELDS(F)                                                                           \
	F(field, "int", int, ifindex, dev->ifindex)                                                     \
	F(field, "u32", u32, act, XDP_TX)                                                               \
	F(field, "int", int, drops, drops)                                                              \
	F(field, "int", int, sent, sent)                                                                \
	F(field, "int", int, err, err)
TRACE_CLASS(xdp_bulk_tx, xdp_system, (const struct net_device *dev, int sent, int drops, int err),
	    XDP_BULK_TX_FIELDS,
	    "ifindex=%d action=%s sent=%d drops=%d err=%d", REC->ifindex, __print_symbolic(REC->act,
	    { XDP_ABORTED, "ABORTED" }, { XDP_DROP, "DROP" }, { XDP_PASS, "PASS" }, { XDP_TX, "TX" },
	    { XDP_REDIRECT, "REDIRECT" }), REC->sent, REC->drops, REC->err);
TRACE_EVENT_OF(xdp_bulk_tx, xdp_bulk_tx);

#define XDP_REDIRECT_TEMPLATE_FIELDS(F)                                                                 \
	F(field, "int", int, prog_id, prog_id(xdp))                                                     \
	F(field, "u32", u32, act, XDP_REDIRECT)                                                         \
	F(field, "int", int, ifindex, dev->ifindex)                                                     \
	F(field, "int", int, err, err)                                                                  \
	F(field, "int", int, to_ifindex, redirect_to_ifindex(map, tgt, index))                          \
	F(field, "u32", u32, map_id, map ? map->id : 0)                                                 \
	F(field, "int", int, map_index, map ? int(index) : 0)
TRACE_CLASS(xdp_redirect_template, xdp_system,
	    (const struct net_device *dev, const struct bpf_prog *xdp, const void *tgt, int err,
	     const struct bpf_map *map, u32 index),
	    XDP_REDIRECT_TEMPLATE_FIELDS,
	    "prog_id=%d action=%s ifindex=%d to_ifindex=%d err=%d map_id=%d map_index=%d", REC->prog_id,
	    __print_symbolic(REC->act, { XDP_ABORTED, "ABORTED" }, { XDP_DROP, "DROP" }, { XDP_PASS, "PASS" },
	    { XDP_TX, "TX" }, { XDP_REDIRECT, "REDIRECT" }), REC->ifindex, REC->to_ifindex, REC->err,
	    REC->map_id, REC->map_index);
TRACE_EVENT_OF(xdp_redirect_template, xdp_redirect);
TRACE_EVENT_OF(xdp_redirect_template, xdp_redirect_err);
TRACE_EVENT_OF(xdp_redirect_template, xdp_redirect_map);
TRACE_EVENT_OF(xdp_redirect_template, xdp_redirect_map_err);

#define XDP_CPUMAP_KTHREAD_FIELDS(F)                                                                    \
	F(field, "int", int, map_id, map_id)                                                            \
	F(field, "u32", u32, act, XDP_REDIRECT)                                                         \
	F(field, "int", int, cpu, 0)                                                                    \
	F(field, "unsigned int", unsigned int, drops, drops)                                            \
	F(field, "unsigned int", unsigned int, processed, processed)                                    \
	F(field, "int", int, sched, sched)                                                              \
	F(field, "unsigned int", unsigned int, xdp_pass, xdp_stats->pass)                               \
	F(field, "unsigned int", unsigned int, xdp_drop, xdp_stats->drop)                               \
	F(field, "unsigned int", unsigned int, xdp_redirect, xdp_stats->redirect)
TRACE_CLASS(xdp_cpumap_kthread, xdp_system,
	    (int map_id, unsigned int processed, unsigned int drops, int sched,
	     const struct xdp_cpumap_stats *xdp_stats),
	    XDP_CPUMAP_KTHREAD_FIELDS,
	    "kthread cpu=%d map_id=%d action=%s processed=%u drops=%u sched=%d xdp_pass=%u xdp_drop=%u xdp_redirect=%u",
	    REC->cpu, REC->map_id, __print_symbolic(REC->act, { XDP_ABORTED, "ABORTED" }, { XDP_DROP, "DROP" },
	    { XDP_PASS, "PASS" }, { XDP_TX, "TX" }, { XDP_REDIRECT, "REDIRECT" }), REC->processed, REC->drops,
	    REC->sched, REC->xdp_pass, REC->xdp_drop, REC->xdp_redirect);
TRACE_EVENT_OF(xdp_cpumap_kthread, xdp_cpumap_kthread);

#define XDP_CPUMAP_ENQUEUE_FIELDS(F)                                                                    \
	F(field, "int", int, map_id, map_id)                                                            \
	F(field, "u32", u32, act, XDP_REDIRECT)                                                         \
	F(field, "int", int, cpu, 0)                                                                    \
	F(field, "unsigned int", unsigned int, drops, drops)                                            \
	F(field, "unsigned int", unsigned int, processed, processed)                                    \
	F(field, "int", int, to_cpu, to_cpu)
TRACE_CLASS(xdp_cpumap_enqueue, xdp_system,
	    (int map_id, unsigned int processed, unsigned int drops, int to_cpu),
	    XDP_CPUMAP_ENQUEUE_FIELDS,
	    "enqueue cpu=%d map_id=%d action=%s processed=%u drops=%u to_cpu=%d", REC->cpu, REC->map_id,
	    __print_symbolic(REC->act, { XDP_ABORTED, "ABORTED" }, { XDP_DROP, "DROP" }, { XDP_PASS, "PASS" },
	    { XDP_TX, "TX" }, { XDP_REDIRECT, "REDIRECT" }), REC->processed, REC->drops, REC->to_cpu);
TRACE_EVENT_OF(xdp_cpumap_enqueue, xdp_cpumap_enqueue);

#define XDP_DEVMAP_XMIT_FIELDS(F)                                                                       \
	F(field, "int", int, from_ifindex, from_dev->ifindex)                                           \
	F(field, "u32", u32, act, XDP_REDIRECT)                                                         \
	F(field, "int", int, to_ifindex, to_dev->ifindex)                                               \
	F(field, "int", int, drops, drops)                                                              \
	F(field, "int", int, sent, sent)                                                                \
	F(field, "int", int, err, err)
TRACE_CLASS(xdp_devmap_xmit, xdp_system,
	    (const struct net_device *from_dev, const struct net_device *to_dev, int sent, int drops, int err),
	    XDP_DEVMAP_XMIT_FIELDS,
	    "ndo_xdp_xmit from_ifindex=%d to_ifindex=%d action=%s sent=%d drops=%d err=%d", REC->from_ifindex,
	    REC->to_ifindex, __print_symbolic(REC->act, { XDP_ABORTED, "ABORTED" }, { XDP_DROP, "DROP" },
	    { XDP_PASS, "PASS" }, { XDP_TX, "TX" }, { XDP_REDIRECT, "REDIRECT" }), REC->sent, REC->drops,
	    REC->err);
TRACE_EVENT_OF(xdp_devmap_xmit, xdp_devmap_xmit);

#define MEM_DISCONNECT_FIELDS(F)                                                                        \
	F(field, "const struct xdp_mem_allocator *", const struct xdp_mem_allocator *, xa, xa)          \
	F(field, "u32", u32, mem_id, xa->mem.id)                                                        \
	F(field, "u32", u32, mem_type, xa->mem.type)                                                    \
	F(field, "const void *", const void *, allocator, xa->allocator)
TRACE_CLASS(mem_disconnect, xdp_system, (const struct xdp_mem_allocator *xa), MEM_DISCONNECT_FIELDS,
	    "mem_id=%d mem_type=%s allocator=%p", REC->mem_id, __print_symbolic(REC->mem_type,
	    { MEM_TYPE_PAGE_SHARED, "PAGE_SHARED" }, { MEM_TYPE_PAGE_ORDER0, "PAGE_ORDER0" },
	    { MEM_TYPE_PAGE_POOL, "PAGE_POOL" }, { MEM_TYPE_XSK_BUFF_POOL, "XSK_BUFF_POOL" }), REC->allocator);
TRACE_EVENT_OF(mem_disconnect, mem_disconnect);

#define MEM_CONNECT_FIELDS(F)                                                                           \
	F(field, "const struct xdp_mem_allocator *", const struct xdp_mem_allocator *, xa, xa)          \
	F(field, "u32", u32, mem_id, xa->mem.id)                                                        \
	F(field, "u32", u32, mem_type, xa->mem.type)                                                    \
	F(field, "const void *", const void *, allocator, xa->allocator)                                \
	F(field, "const struct xdp_rxq_info *", const struct xdp_rxq_info *, rxq, rxq)                  \
	F(field, "int", int, ifindex, rxq->dev->ifindex)
TRACE_CLASS(mem_connect, xdp_system, (const struct xdp_mem_allocator *xa, const struct xdp_rxq_info *rxq),
	    MEM_CONNECT_FIELDS,
	    "mem_id=%d mem_type=%s allocator=%p ifindex=%d", REC->mem_id, __print_symbolic(REC->mem_type,
	    { MEM_TYPE_PAGE_SHARED, "PAGE_SHARED" }, { MEM_TYPE_PAGE_ORDER0, "PAGE_ORDER0" },
	    { MEM_TYPE_PAGE_POOL, "PAGE_POOL" }, { MEM_TYPE_XSK_BUFF_POOL, "XSK_BUFF_POOL" }), REC->allocator,
	    REC->ifindex);
TRACE_EVENT_OF(mem_connect, mem_connect);

#define MEM_RETURN_FAILED_FIELDS(F)                                                                     \
	F(field, "const struct page *", const struct page *, page, page)                                \
	F(field, "u32", u32, mem_id, mem->id)                                                           \
	F(field, "u32", u32, mem_type, mem->type)
TRACE_CLASS(mem_return_failed, xdp_system, (const struct xdp_mem_info *mem, const struct page *page),
	    MEM_RETURN_FAILED_FIELDS,
	    "mem_id=%d mem_type=%s page=%p", REC->mem_id, __print_symbolic(REC->mem_type,
	    { MEM_TYPE_PAGE_SHARED, "PAGE_SHARED" }, { MEM_TYPE_PAGE_ORDER0, "PAGE_ORDER0" },
	    { MEM_TYPE_PAGE_POOL, "PAGE_POOL" }, { MEM_TYPE_XSK_BUFF_POOL, "XSK_BUFF_POOL" }), REC->page);
TRACE_EVENT_OF(mem_return_failed, mem_return_failed);
// clang-format on
