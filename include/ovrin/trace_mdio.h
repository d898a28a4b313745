// The MDIO trace event mdio_access ("%s %-5s phy:0x%02hhx reg:0x%02x
// val:0x%04hx": bus id, "read" or "write", address, register, value),
// emitted by every bus access that succeeded.  There is no tracer yet: the
// event compiles to nothing until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct mii_bus;

static __always_inline void trace_mdio_access(struct mii_bus *bus, char read, u8 addr, unsigned int regnum, u16 val)
{
	(void)bus;
	(void)read;
	(void)addr;
	(void)regnum;
	(void)val;
}
