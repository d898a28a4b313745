// The FIB event: one IPv4 table look-up.  The record is 76 bytes: table,
// answer, interfaces, the flow's protocol, TOS, scope and flags, its
// addresses (and ports for TCP and UDP), the chosen path's gateway of
// either family and its device's name ("-" without one).
#include <ovrin/byteorder.h>
#include <ovrin/ip_fib.h>
#include <ovrin/netdevice.h>
#include <ovrin/socket.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_fib.h>
#include <uapi/ovrin/in.h>

DEFINE_TRACEPOINT(fib_table_lookup);
DEFINE_TRACEPOINT_ITER(fib_table_lookup,
		       (u32 tb_id, const struct flowi4 *flp, const struct fib_nh_common *nhc, int err),
		       (tb_id, flp, nhc, err))

namespace {

struct trace_event_raw_fib_table_lookup {
	struct trace_entry ent;
	u32 tb_id;
	int err;
	int oif;
	int iif;
	u8 proto;
	u8 tos;
	u8 scope;
	u8 flags;
	u8 src[4];
	u8 dst[4];
	u8 gw4[4];
	u8 gw6[16];
	u16 sport;
	u16 dport;
	char name[IFNAMSIZ];
	char __data[];
};
static_assert(sizeof(trace_event_raw_fib_table_lookup) == 76 &&
		      offsetof(trace_event_raw_fib_table_lookup, src) == 28 &&
		      offsetof(trace_event_raw_fib_table_lookup, sport) == 56,
	      "fib_table_lookup record");

void trace_event_raw_event_fib_table_lookup(void *data, u32 tb_id, const struct flowi4 *flp,
					    const struct fib_nh_common *nhc, int err)
{
	using R = trace_event_raw_fib_table_lookup;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->tb_id = tb_id;
		e->err = err;
		e->oif = flp->flowi4_oif;
		e->iif = flp->flowi4_iif;
		e->tos = flp->flowi4_tos;
		e->scope = flp->flowi4_scope;
		e->flags = flp->flowi4_flags;
		memcpy(e->src, &flp->saddr, 4);
		memcpy(e->dst, &flp->daddr, 4);
		e->proto = flp->flowi4_proto;
		const bool ports = e->proto == IPPROTO_TCP || e->proto == IPPROTO_UDP;
		e->sport = ports ? ntohs(flp->fl4_sport) : 0;
		e->dport = ports ? ntohs(flp->fl4_dport) : 0;
		memset(e->gw4, 0, sizeof e->gw4);
		memset(e->gw6, 0, sizeof e->gw6);
		const struct net_device *dev = nhc ? nhc->nhc_dev : nullptr;
		strscpy(e->name, dev ? dev->name : "-", IFNAMSIZ);
		if (nhc && nhc->nhc_gw_family == AF_INET)
			memcpy(e->gw4, &nhc->nhc_gw.ipv4, 4);
		else if (nhc && nhc->nhc_gw_family == AF_INET6)
			memcpy(e->gw6, nhc->nhc_gw.ipv6, 16);
	});
}

enum print_line_t trace_raw_output_fib_table_lookup(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_fib_table_lookup *>(iter->ent);
	return trace_event_output(iter, event,
				  "table %u oif %d iif %d proto %u %pI4/%u -> %pI4/%u tos %d scope %d flags %x ==> dev %s "
				  "gw %pI4/%pI6c err %d\n",
				  f->tb_id, f->oif, f->iif, f->proto, f->src, f->sport, f->dst, f->dport, f->tos,
				  f->scope, f->flags, f->name, f->gw4, f->gw6, f->err);
}

constexpr struct trace_event_fields trace_event_fields_fib_table_lookup[] = {
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u32", tb_id),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "int", err),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "int", oif),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "int", iif),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u8", proto),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u8", tos),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u8", scope),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u8", flags),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u8[4]", src),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u8[4]", dst),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u8[4]", gw4),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u8[16]", gw6),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u16", sport),
	TRACE_FIELD(trace_event_raw_fib_table_lookup, "u16", dport),
	TRACE_FIELD_ARRAY(trace_event_raw_fib_table_lookup, "char[16]", name),
	{},
};

constexpr char print_fmt_fib_table_lookup[] =
	"\"table %u oif %d iif %d proto %u %pI4/%u -> %pI4/%u tos %d scope %d flags %x ==> dev %s gw %pI4/%pI6c "
	"err %d\", REC->tb_id, REC->oif, REC->iif, REC->proto, REC->src, REC->sport, REC->dst, REC->dport, "
	"REC->tos, REC->scope, REC->flags, REC->name, REC->gw4, REC->gw6, REC->err";

} // namespace

DEFINE_EVENT_CLASS_DESC(fib_table_lookup, "fib",
			(u32, const struct flowi4 *, const struct fib_nh_common *, int));
DEFINE_EVENT_CALL(fib_table_lookup, fib_table_lookup);
