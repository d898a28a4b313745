// The MDIO event: one management-bus access that succeeded.  The record is
// 80 bytes: the bus id (61 bytes), read or write, the address, the value
// and the register.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/mdio.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_mdio.h>

DEFINE_TRACEPOINT(mdio_access);
DEFINE_TRACEPOINT_ITER(mdio_access, (struct mii_bus * bus, char read, u8 addr, unsigned int regnum, u16 val),
		       (bus, read, addr, regnum, val))

#define MDIO_ACCESS_FIELDS(F)                                                                           \
	F(chars, 61, busid, bus->id)                                                                     \
	F(field, "char", char, read, read)                                                               \
	F(field, "u8", u8, addr, addr)                                                                   \
	F(field, "u16", u16, val, val)                                                                   \
	F(field, "unsigned", unsigned int, regnum, regnum)
TRACE_CLASS(mdio_access, "mdio", (struct mii_bus * bus, char read, u8 addr, unsigned int regnum, u16 val),
	    MDIO_ACCESS_FIELDS, "%s %-5s phy:0x%02hhx reg:0x%02x val:0x%04hx", REC->busid,
	    REC->read ? "read" : "write", REC->addr, REC->regnum, REC->val);
TRACE_EVENT_OF(mdio_access, mdio_access);

static_assert(sizeof(trace_event_raw_mdio_access) == 80 && offsetof(trace_event_raw_mdio_access, read) == 69 &&
		      offsetof(trace_event_raw_mdio_access, val) == 72 &&
		      offsetof(trace_event_raw_mdio_access, regnum) == 76,
	      "mdio_access record");
// clang-format on
