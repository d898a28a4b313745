// The MDIO trace event mdio_access ("mdio" system): bus id, read or write,
// address, register and value of every bus access that succeeded.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct mii_bus;

DECLARE_TRACE_EVENT(mdio_access, (struct mii_bus * bus, char read, u8 addr, unsigned int regnum, u16 val),
		    (bus, read, addr, regnum, val))
