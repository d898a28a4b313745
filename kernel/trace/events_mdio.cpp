// The MDIO event: one management-bus access that succeeded.  The record is
// 80 bytes: the bus id (61 bytes), read or write, the address, the value
// and the register.
#include <ovrin/mdio.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_mdio.h>

DEFINE_TRACEPOINT(mdio_access);
DEFINE_TRACEPOINT_ITER(mdio_access, (struct mii_bus * bus, char read, u8 addr, unsigned int regnum, u16 val),
		       (bus, read, addr, regnum, val))

namespace {

struct trace_event_raw_mdio_access {
	struct trace_entry ent;
	char busid[61];
	char read;
	u8 addr;
	u16 val;
	unsigned int regnum;
	char __data[];
};
static_assert(sizeof(trace_event_raw_mdio_access) == 80 && offsetof(trace_event_raw_mdio_access, read) == 69 &&
		      offsetof(trace_event_raw_mdio_access, val) == 72 &&
		      offsetof(trace_event_raw_mdio_access, regnum) == 76,
	      "mdio_access record");

void trace_event_raw_event_mdio_access(void *data, struct mii_bus *bus, char read, u8 addr, unsigned int regnum,
				       u16 val)
{
	using R = trace_event_raw_mdio_access;
	trace_event_write<R>(data, 0, [&](R *e) {
		strscpy(e->busid, bus->id, sizeof(e->busid));
		e->read = read;
		e->addr = addr;
		e->val = val;
		e->regnum = regnum;
	});
}

enum print_line_t trace_raw_output_mdio_access(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mdio_access *>(iter->ent);
	return trace_event_output(iter, event, "%s %-5s phy:0x%02hhx reg:0x%02x val:0x%04hx\n", f->busid,
				  f->read ? "read" : "write", f->addr, f->regnum, f->val);
}

constexpr struct trace_event_fields trace_event_fields_mdio_access[] = {
	TRACE_FIELD_ARRAY(trace_event_raw_mdio_access, "char[61]", busid),
	{.type = "char", .name = "read", .size = 1, .align = 1, .is_signed = 0, .filter_type = FILTER_OTHER},
	TRACE_FIELD(trace_event_raw_mdio_access, "u8", addr),
	TRACE_FIELD(trace_event_raw_mdio_access, "u16", val),
	TRACE_FIELD(trace_event_raw_mdio_access, "unsigned", regnum),
	{},
};

constexpr char print_fmt_mdio_access[] =
	"\"%s %-5s phy:0x%02hhx reg:0x%02x val:0x%04hx\", REC->busid, REC->read ? \"read\" : \"write\", "
	"REC->addr, REC->regnum, REC->val";

} // namespace

DEFINE_EVENT_CLASS_DESC(mdio_access, "mdio", (struct mii_bus *, char, u8, unsigned int, u16));
DEFINE_EVENT_CALL(mdio_access, mdio_access);
