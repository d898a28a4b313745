// The "xdp" trace events: what the XDP path, the device and CPU maps and
// the memory model's allocator registry report.  Every field is a 32-bit
// word; actions and memory types print by name, and the formats name their
// constants, which the system's eval maps turn into numbers for readers.
#include <ovrin/bpf.h>
#include <ovrin/filter.h>
#include <ovrin/netdevice.h>
#include <ovrin/trace_event_glue.h>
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

constexpr struct trace_print_flags xdp_actions[] = {
	{XDP_ABORTED, "ABORTED"}, {XDP_DROP, "DROP"}, {XDP_PASS, "PASS"},
	{XDP_TX, "TX"},           {XDP_REDIRECT, "REDIRECT"}, {0, nullptr},
};
static_assert(XDP_ABORTED == 0 && XDP_REDIRECT == 4);

constexpr struct trace_print_flags mem_types[] = {
	{MEM_TYPE_PAGE_SHARED, "PAGE_SHARED"}, {MEM_TYPE_PAGE_ORDER0, "PAGE_ORDER0"},
	{MEM_TYPE_PAGE_POOL, "PAGE_POOL"},     {MEM_TYPE_XSK_BUFF_POOL, "XSK_BUFF_POOL"},
	{0, nullptr},
};

#define SHOW_ACT                                                                                      \
	"__print_symbolic(REC->act, { XDP_ABORTED, \"ABORTED\" }, { XDP_DROP, \"DROP\" }, "                \
	"{ XDP_PASS, \"PASS\" }, { XDP_TX, \"TX\" }, { XDP_REDIRECT, \"REDIRECT\" })"
#define SHOW_MEM                                                                                      \
	"__print_symbolic(REC->mem_type, { MEM_TYPE_PAGE_SHARED, \"PAGE_SHARED\" }, "                      \
	"{ MEM_TYPE_PAGE_ORDER0, \"PAGE_ORDER0\" }, { MEM_TYPE_PAGE_POOL, \"PAGE_POOL\" }, "              \
	"{ MEM_TYPE_XSK_BUFF_POOL, \"XSK_BUFF_POOL\" })"

// The system's name: its classes and its eval maps share the pointer.
constexpr char xdp_system[] = "xdp";

const char *act_text(struct trace_iterator *iter, u32 act)
{
	return trace_print_symbols_seq(&iter->tmp_seq, act, xdp_actions);
}

const char *mem_text(struct trace_iterator *iter, u32 type)
{
	return trace_print_symbols_seq(&iter->tmp_seq, type, mem_types);
}

int prog_id(const struct bpf_prog *prog)
{
	return int(prog->aux->id);
}

// xdp_exception
struct trace_event_raw_xdp_exception {
	struct trace_entry ent;
	int prog_id;
	u32 act;
	int ifindex;
	char __data[];
};

void trace_event_raw_event_xdp_exception(void *data, const struct net_device *dev, const struct bpf_prog *xdp,
					 u32 act)
{
	using R = trace_event_raw_xdp_exception;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->prog_id = prog_id(xdp);
		e->act = act;
		e->ifindex = dev->ifindex;
	});
}

enum print_line_t trace_raw_output_xdp_exception(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_xdp_exception *>(iter->ent);
	return trace_event_output(iter, event, "prog_id=%d action=%s ifindex=%d\n", f->prog_id, act_text(iter, f->act),
				  f->ifindex);
}

constexpr struct trace_event_fields trace_event_fields_xdp_exception[] = {
	TRACE_FIELD(trace_event_raw_xdp_exception, "int", prog_id),
	TRACE_FIELD(trace_event_raw_xdp_exception, "u32", act),
	TRACE_FIELD(trace_event_raw_xdp_exception, "int", ifindex),
	{},
};

constexpr char print_fmt_xdp_exception[] =
	"\"prog_id=%d action=%s ifindex=%d\", REC->prog_id, " SHOW_ACT ", REC->ifindex";

// xdp_bulk_tx
struct trace_event_raw_xdp_bulk_tx {
	struct trace_entry ent;
	int ifindex;
	u32 act;
	int drops;
	int sent;
	int err;
	char __data[];
};

void trace_event_raw_event_xdp_bulk_tx(void *data, const struct net_device *dev, int sent, int drops, int err)
{
	using R = trace_event_raw_xdp_bulk_tx;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->ifindex = dev->ifindex;
		e->act = XDP_TX;
		e->drops = drops;
		e->sent = sent;
		e->err = err;
	});
}

enum print_line_t trace_raw_output_xdp_bulk_tx(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_xdp_bulk_tx *>(iter->ent);
	return trace_event_output(iter, event, "ifindex=%d action=%s sent=%d drops=%d err=%d\n", f->ifindex,
				  act_text(iter, f->act), f->sent, f->drops, f->err);
}

constexpr struct trace_event_fields trace_event_fields_xdp_bulk_tx[] = {
	TRACE_FIELD(trace_event_raw_xdp_bulk_tx, "int", ifindex),
	TRACE_FIELD(trace_event_raw_xdp_bulk_tx, "u32", act),
	TRACE_FIELD(trace_event_raw_xdp_bulk_tx, "int", drops),
	TRACE_FIELD(trace_event_raw_xdp_bulk_tx, "int", sent),
	TRACE_FIELD(trace_event_raw_xdp_bulk_tx, "int", err),
	{},
};

constexpr char print_fmt_xdp_bulk_tx[] = "\"ifindex=%d action=%s sent=%d drops=%d err=%d\", REC->ifindex, " SHOW_ACT
					 ", REC->sent, REC->drops, REC->err";

// xdp_redirect_template
struct trace_event_raw_xdp_redirect_template {
	struct trace_entry ent;
	int prog_id;
	u32 act;
	int ifindex;
	int err;
	int to_ifindex;
	u32 map_id;
	int map_index;
	char __data[];
};

void trace_event_raw_event_xdp_redirect_template(void *data, const struct net_device *dev,
						 const struct bpf_prog *xdp, const void *tgt, int err,
						 const struct bpf_map *map, u32 index)
{
	using R = trace_event_raw_xdp_redirect_template;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->prog_id = prog_id(xdp);
		e->act = XDP_REDIRECT;
		e->ifindex = dev->ifindex;
		e->err = err;
		if (map) {
			bool devmap = map->map_type == BPF_MAP_TYPE_DEVMAP || map->map_type == BPF_MAP_TYPE_DEVMAP_HASH;
			// A device map's entry starts with its device.
			e->to_ifindex = devmap ? (*static_cast<struct net_device *const *>(tgt))->ifindex : 0;
			e->map_id = map->id;
			e->map_index = int(index);
		} else {
			e->to_ifindex = int(index);
			e->map_id = 0;
			e->map_index = 0;
		}
	});
}

enum print_line_t trace_raw_output_xdp_redirect_template(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_xdp_redirect_template *>(iter->ent);
	return trace_event_output(iter, event,
				  "prog_id=%d action=%s ifindex=%d to_ifindex=%d err=%d map_id=%d map_index=%d\n",
				  f->prog_id, act_text(iter, f->act), f->ifindex, f->to_ifindex, f->err, int(f->map_id),
				  f->map_index);
}

constexpr struct trace_event_fields trace_event_fields_xdp_redirect_template[] = {
	TRACE_FIELD(trace_event_raw_xdp_redirect_template, "int", prog_id),
	TRACE_FIELD(trace_event_raw_xdp_redirect_template, "u32", act),
	TRACE_FIELD(trace_event_raw_xdp_redirect_template, "int", ifindex),
	TRACE_FIELD(trace_event_raw_xdp_redirect_template, "int", err),
	TRACE_FIELD(trace_event_raw_xdp_redirect_template, "int", to_ifindex),
	TRACE_FIELD(trace_event_raw_xdp_redirect_template, "u32", map_id),
	TRACE_FIELD(trace_event_raw_xdp_redirect_template, "int", map_index),
	{},
};

constexpr char print_fmt_xdp_redirect_template[] =
	"\"prog_id=%d action=%s ifindex=%d to_ifindex=%d err=%d map_id=%d map_index=%d\", REC->prog_id, " SHOW_ACT
	", REC->ifindex, REC->to_ifindex, REC->err, REC->map_id, REC->map_index";

// xdp_cpumap_kthread
struct trace_event_raw_xdp_cpumap_kthread {
	struct trace_entry ent;
	int map_id;
	u32 act;
	int cpu;
	unsigned int drops;
	unsigned int processed;
	int sched;
	unsigned int xdp_pass;
	unsigned int xdp_drop;
	unsigned int xdp_redirect;
	char __data[];
};

void trace_event_raw_event_xdp_cpumap_kthread(void *data, int map_id, unsigned int processed, unsigned int drops,
					      int sched, const struct xdp_cpumap_stats *xdp_stats)
{
	using R = trace_event_raw_xdp_cpumap_kthread;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->map_id = map_id;
		e->act = XDP_REDIRECT;
		e->cpu = 0;
		e->drops = drops;
		e->processed = processed;
		e->sched = sched;
		e->xdp_pass = xdp_stats->pass;
		e->xdp_drop = xdp_stats->drop;
		e->xdp_redirect = xdp_stats->redirect;
	});
}

enum print_line_t trace_raw_output_xdp_cpumap_kthread(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_xdp_cpumap_kthread *>(iter->ent);
	return trace_event_output(iter, event,
				  "kthread cpu=%d map_id=%d action=%s processed=%u drops=%u sched=%d xdp_pass=%u "
				  "xdp_drop=%u xdp_redirect=%u\n",
				  f->cpu, f->map_id, act_text(iter, f->act), f->processed, f->drops, f->sched,
				  f->xdp_pass, f->xdp_drop, f->xdp_redirect);
}

constexpr struct trace_event_fields trace_event_fields_xdp_cpumap_kthread[] = {
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "int", map_id),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "u32", act),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "int", cpu),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "unsigned int", drops),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "unsigned int", processed),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "int", sched),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "unsigned int", xdp_pass),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "unsigned int", xdp_drop),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_kthread, "unsigned int", xdp_redirect),
	{},
};

constexpr char print_fmt_xdp_cpumap_kthread[] =
	"\"kthread cpu=%d map_id=%d action=%s processed=%u drops=%u sched=%d xdp_pass=%u xdp_drop=%u "
	"xdp_redirect=%u\", REC->cpu, REC->map_id, " SHOW_ACT
	", REC->processed, REC->drops, REC->sched, REC->xdp_pass, REC->xdp_drop, REC->xdp_redirect";

// xdp_cpumap_enqueue
struct trace_event_raw_xdp_cpumap_enqueue {
	struct trace_entry ent;
	int map_id;
	u32 act;
	int cpu;
	unsigned int drops;
	unsigned int processed;
	int to_cpu;
	char __data[];
};

void trace_event_raw_event_xdp_cpumap_enqueue(void *data, int map_id, unsigned int processed, unsigned int drops,
					      int to_cpu)
{
	using R = trace_event_raw_xdp_cpumap_enqueue;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->map_id = map_id;
		e->act = XDP_REDIRECT;
		e->cpu = 0;
		e->drops = drops;
		e->processed = processed;
		e->to_cpu = to_cpu;
	});
}

enum print_line_t trace_raw_output_xdp_cpumap_enqueue(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_xdp_cpumap_enqueue *>(iter->ent);
	return trace_event_output(iter, event, "enqueue cpu=%d map_id=%d action=%s processed=%u drops=%u to_cpu=%d\n",
				  f->cpu, f->map_id, act_text(iter, f->act), f->processed, f->drops, f->to_cpu);
}

constexpr struct trace_event_fields trace_event_fields_xdp_cpumap_enqueue[] = {
	TRACE_FIELD(trace_event_raw_xdp_cpumap_enqueue, "int", map_id),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_enqueue, "u32", act),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_enqueue, "int", cpu),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_enqueue, "unsigned int", drops),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_enqueue, "unsigned int", processed),
	TRACE_FIELD(trace_event_raw_xdp_cpumap_enqueue, "int", to_cpu),
	{},
};

constexpr char print_fmt_xdp_cpumap_enqueue[] =
	"\"enqueue cpu=%d map_id=%d action=%s processed=%u drops=%u to_cpu=%d\", REC->cpu, REC->map_id, " SHOW_ACT
	", REC->processed, REC->drops, REC->to_cpu";

// xdp_devmap_xmit
struct trace_event_raw_xdp_devmap_xmit {
	struct trace_entry ent;
	int from_ifindex;
	u32 act;
	int to_ifindex;
	int drops;
	int sent;
	int err;
	char __data[];
};

void trace_event_raw_event_xdp_devmap_xmit(void *data, const struct net_device *from_dev,
					   const struct net_device *to_dev, int sent, int drops, int err)
{
	using R = trace_event_raw_xdp_devmap_xmit;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->from_ifindex = from_dev->ifindex;
		e->act = XDP_REDIRECT;
		e->to_ifindex = to_dev->ifindex;
		e->drops = drops;
		e->sent = sent;
		e->err = err;
	});
}

enum print_line_t trace_raw_output_xdp_devmap_xmit(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_xdp_devmap_xmit *>(iter->ent);
	return trace_event_output(iter, event,
				  "ndo_xdp_xmit from_ifindex=%d to_ifindex=%d action=%s sent=%d drops=%d err=%d\n",
				  f->from_ifindex, f->to_ifindex, act_text(iter, f->act), f->sent, f->drops, f->err);
}

constexpr struct trace_event_fields trace_event_fields_xdp_devmap_xmit[] = {
	TRACE_FIELD(trace_event_raw_xdp_devmap_xmit, "int", from_ifindex),
	TRACE_FIELD(trace_event_raw_xdp_devmap_xmit, "u32", act),
	TRACE_FIELD(trace_event_raw_xdp_devmap_xmit, "int", to_ifindex),
	TRACE_FIELD(trace_event_raw_xdp_devmap_xmit, "int", drops),
	TRACE_FIELD(trace_event_raw_xdp_devmap_xmit, "int", sent),
	TRACE_FIELD(trace_event_raw_xdp_devmap_xmit, "int", err),
	{},
};

constexpr char print_fmt_xdp_devmap_xmit[] =
	"\"ndo_xdp_xmit from_ifindex=%d to_ifindex=%d action=%s sent=%d drops=%d err=%d\", REC->from_ifindex, "
	"REC->to_ifindex, " SHOW_ACT ", REC->sent, REC->drops, REC->err";

// mem_disconnect
struct trace_event_raw_mem_disconnect {
	struct trace_entry ent;
	const struct xdp_mem_allocator *xa;
	u32 mem_id;
	u32 mem_type;
	const void *allocator;
	char __data[];
};

void trace_event_raw_event_mem_disconnect(void *data, const struct xdp_mem_allocator *xa)
{
	using R = trace_event_raw_mem_disconnect;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->xa = xa;
		e->mem_id = xa->mem.id;
		e->mem_type = xa->mem.type;
		e->allocator = xa->allocator;
	});
}

enum print_line_t trace_raw_output_mem_disconnect(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mem_disconnect *>(iter->ent);
	return trace_event_output(iter, event, "mem_id=%d mem_type=%s allocator=%p\n", int(f->mem_id),
				  mem_text(iter, f->mem_type), f->allocator);
}

constexpr struct trace_event_fields trace_event_fields_mem_disconnect[] = {
	TRACE_FIELD(trace_event_raw_mem_disconnect, "const struct xdp_mem_allocator *", xa),
	TRACE_FIELD(trace_event_raw_mem_disconnect, "u32", mem_id),
	TRACE_FIELD(trace_event_raw_mem_disconnect, "u32", mem_type),
	TRACE_FIELD(trace_event_raw_mem_disconnect, "const void *", allocator),
	{},
};

constexpr char print_fmt_mem_disconnect[] =
	"\"mem_id=%d mem_type=%s allocator=%p\", REC->mem_id, " SHOW_MEM ", REC->allocator";

// mem_connect
struct trace_event_raw_mem_connect {
	struct trace_entry ent;
	const struct xdp_mem_allocator *xa;
	u32 mem_id;
	u32 mem_type;
	const void *allocator;
	const struct xdp_rxq_info *rxq;
	int ifindex;
	char __data[];
};

void trace_event_raw_event_mem_connect(void *data, const struct xdp_mem_allocator *xa, const struct xdp_rxq_info *rxq)
{
	using R = trace_event_raw_mem_connect;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->xa = xa;
		e->mem_id = xa->mem.id;
		e->mem_type = xa->mem.type;
		e->allocator = xa->allocator;
		e->rxq = rxq;
		e->ifindex = rxq->dev->ifindex;
	});
}

enum print_line_t trace_raw_output_mem_connect(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mem_connect *>(iter->ent);
	return trace_event_output(iter, event, "mem_id=%d mem_type=%s allocator=%p ifindex=%d\n", int(f->mem_id),
				  mem_text(iter, f->mem_type), f->allocator, f->ifindex);
}

constexpr struct trace_event_fields trace_event_fields_mem_connect[] = {
	TRACE_FIELD(trace_event_raw_mem_connect, "const struct xdp_mem_allocator *", xa),
	TRACE_FIELD(trace_event_raw_mem_connect, "u32", mem_id),
	TRACE_FIELD(trace_event_raw_mem_connect, "u32", mem_type),
	TRACE_FIELD(trace_event_raw_mem_connect, "const void *", allocator),
	TRACE_FIELD(trace_event_raw_mem_connect, "const struct xdp_rxq_info *", rxq),
	TRACE_FIELD(trace_event_raw_mem_connect, "int", ifindex),
	{},
};

constexpr char print_fmt_mem_connect[] =
	"\"mem_id=%d mem_type=%s allocator=%p ifindex=%d\", REC->mem_id, " SHOW_MEM ", REC->allocator, REC->ifindex";

// mem_return_failed
struct trace_event_raw_mem_return_failed {
	struct trace_entry ent;
	const struct page *page;
	u32 mem_id;
	u32 mem_type;
	char __data[];
};

void trace_event_raw_event_mem_return_failed(void *data, const struct xdp_mem_info *mem, const struct page *page)
{
	using R = trace_event_raw_mem_return_failed;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->page = page;
		e->mem_id = mem->id;
		e->mem_type = mem->type;
	});
}

enum print_line_t trace_raw_output_mem_return_failed(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mem_return_failed *>(iter->ent);
	return trace_event_output(iter, event, "mem_id=%d mem_type=%s page=%p\n", int(f->mem_id),
				  mem_text(iter, f->mem_type), f->page);
}

constexpr struct trace_event_fields trace_event_fields_mem_return_failed[] = {
	TRACE_FIELD(trace_event_raw_mem_return_failed, "const struct page *", page),
	TRACE_FIELD(trace_event_raw_mem_return_failed, "u32", mem_id),
	TRACE_FIELD(trace_event_raw_mem_return_failed, "u32", mem_type),
	{},
};

constexpr char print_fmt_mem_return_failed[] =
	"\"mem_id=%d mem_type=%s page=%p\", REC->mem_id, " SHOW_MEM ", REC->page";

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

DEFINE_EVENT_CLASS_DESC(xdp_exception, xdp_system, (const struct net_device *, const struct bpf_prog *, u32));
DEFINE_EVENT_CALL(xdp_exception, xdp_exception);
DEFINE_EVENT_CLASS_DESC(xdp_bulk_tx, xdp_system, (const struct net_device *, int, int, int));
DEFINE_EVENT_CALL(xdp_bulk_tx, xdp_bulk_tx);
DEFINE_EVENT_CLASS_DESC(xdp_redirect_template, xdp_system,
			(const struct net_device *, const struct bpf_prog *, const void *, int, const struct bpf_map *,
			 u32));
DEFINE_EVENT_CALL(xdp_redirect_template, xdp_redirect);
DEFINE_EVENT_CALL(xdp_redirect_template, xdp_redirect_err);
DEFINE_EVENT_CALL(xdp_redirect_template, xdp_redirect_map);
DEFINE_EVENT_CALL(xdp_redirect_template, xdp_redirect_map_err);
DEFINE_EVENT_CLASS_DESC(xdp_cpumap_kthread, xdp_system,
			(int, unsigned int, unsigned int, int, const struct xdp_cpumap_stats *));
DEFINE_EVENT_CALL(xdp_cpumap_kthread, xdp_cpumap_kthread);
DEFINE_EVENT_CLASS_DESC(xdp_cpumap_enqueue, xdp_system, (int, unsigned int, unsigned int, int));
DEFINE_EVENT_CALL(xdp_cpumap_enqueue, xdp_cpumap_enqueue);
DEFINE_EVENT_CLASS_DESC(xdp_devmap_xmit, xdp_system,
			(const struct net_device *, const struct net_device *, int, int, int));
DEFINE_EVENT_CALL(xdp_devmap_xmit, xdp_devmap_xmit);
DEFINE_EVENT_CLASS_DESC(mem_disconnect, xdp_system, (const struct xdp_mem_allocator *));
DEFINE_EVENT_CALL(mem_disconnect, mem_disconnect);
DEFINE_EVENT_CLASS_DESC(mem_connect, xdp_system, (const struct xdp_mem_allocator *, const struct xdp_rxq_info *));
DEFINE_EVENT_CALL(mem_connect, mem_connect);
DEFINE_EVENT_CLASS_DESC(mem_return_failed, xdp_system, (const struct xdp_mem_info *, const struct page *));
DEFINE_EVENT_CALL(mem_return_failed, mem_return_failed);
