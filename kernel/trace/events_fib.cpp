// The FIB event: one IPv4 table look-up.  The record is 76 bytes: table,
// answer, interfaces, the flow's protocol, TOS, scope and flags, its
// addresses (and ports for TCP and UDP), the chosen path's gateway of
// either family and its device's name ("-" without one).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/byteorder.h>
#include <ovrin/ip_fib.h>
#include <ovrin/netdevice.h>
#include <ovrin/socket.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_fib.h>
#include <uapi/ovrin/in.h>

DEFINE_TRACEPOINT(fib_table_lookup);
DEFINE_TRACEPOINT_ITER(fib_table_lookup,
		       (u32 tb_id, const struct flowi4 *flp, const struct fib_nh_common *nhc, int err),
		       (tb_id, flp, nhc, err))

namespace {

bool flow_has_ports(const struct flowi4 *flp)
{
	return flp->flowi4_proto == IPPROTO_TCP || flp->flowi4_proto == IPPROTO_UDP;
}

// The chosen path's gateway, in the field of its family; zero in the other.
void fib_gw4(u8 *gw, const struct fib_nh_common *nhc)
{
	memset(gw, 0, 4);
	if (nhc && nhc->nhc_gw_family == AF_INET)
		memcpy(gw, &nhc->nhc_gw.ipv4, 4);
}

void fib_gw6(u8 *gw, const struct fib_nh_common *nhc)
{
	memset(gw, 0, 16);
	if (nhc && nhc->nhc_gw_family == AF_INET6)
		memcpy(gw, nhc->nhc_gw.ipv6, 16);
}

} // namespace

static_assert(IFNAMSIZ == 16);

#define FIB_TABLE_LOOKUP_FIELDS(F)                                                                      \
	F(field, "u32", u32, tb_id, tb_id)                                                               \
	F(field, "int", int, err, err)                                                                   \
	F(field, "int", int, oif, flp->flowi4_oif)                                                       \
	F(field, "int", int, iif, flp->flowi4_iif)                                                       \
	F(field, "u8", u8, proto, flp->flowi4_proto)                                                     \
	F(field, "u8", u8, tos, flp->flowi4_tos)                                                         \
	F(field, "u8", u8, scope, flp->flowi4_scope)                                                     \
	F(field, "u8", u8, flags, flp->flowi4_flags)                                                     \
	F(filled, "u8[4]", u8, 4, src, memcpy, &flp->saddr, 4)                                           \
	F(filled, "u8[4]", u8, 4, dst, memcpy, &flp->daddr, 4)                                           \
	F(filled, "u8[4]", u8, 4, gw4, fib_gw4, nhc)                                                     \
	F(filled, "u8[16]", u8, 16, gw6, fib_gw6, nhc)                                                   \
	F(field, "u16", u16, sport, flow_has_ports(flp) ? ntohs(flp->fl4_sport) : 0)                     \
	F(field, "u16", u16, dport, flow_has_ports(flp) ? ntohs(flp->fl4_dport) : 0)                     \
	F(chars, 16, name, nhc && nhc->nhc_dev ? nhc->nhc_dev->name : "-")
TRACE_CLASS(fib_table_lookup, "fib",
	    (u32 tb_id, const struct flowi4 *flp, const struct fib_nh_common *nhc, int err),
	    FIB_TABLE_LOOKUP_FIELDS,
	    "table %u oif %d iif %d proto %u %pI4/%u -> %pI4/%u tos %d scope %d flags %x ==> dev %s gw %pI4/%pI6c err %d",
	    REC->tb_id, REC->oif, REC->iif, REC->proto, REC->src, REC->sport, REC->dst, REC->dport, REC->tos,
	    REC->scope, REC->flags, REC->name, REC->gw4, REC->gw6, REC->err);
TRACE_EVENT_OF(fib_table_lookup, fib_table_lookup);
static_assert(sizeof(trace_event_raw_fib_table_lookup) == 76 && offsetof(trace_event_raw_fib_table_lookup, src) == 28 &&
		      offsetof(trace_event_raw_fib_table_lookup, sport) == 56,
	      "fib_table_lookup record");
// clang-format on
