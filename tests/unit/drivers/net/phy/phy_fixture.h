// The PHY layer as the tests use it: brought up once (the test image runs
// no initcalls), and a bus of the test's own whose devices are register
// files: a PHY at an address answers its 32 registers, an empty address
// 0xffff; reads and writes can be made to fail, every access is logged,
// and the reset and restart bits clear themselves as on a real PHY.
#pragma once

#include "ovtest.h"
#include "../../base/dm_fixture.h"
#include "../../../../../drivers/net/phy/phy_internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mdio.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace phytest {

// The layer and the fixed-link bus, in an image whose driver model is up.
inline void layer_ready()
{
	static bool done;
	if (done)
		return;
	done = true;
	int err = phy_layer_init();
	if (err)
		printk("phytest: phy_layer_init failed: %d\n", err);
	err = fixed_mdio_bus_init();
	if (err)
		printk("phytest: fixed_mdio_bus_init failed: %d\n", err);
}

// Set by the benchmark image, which brought the driver model up itself.
inline bool model_is_up;

inline void ready()
{
	if (!model_is_up)
		dmtest::ready();
	layer_ready();
}

struct access {
	bool read;
	int addr;
	int reg;
	u16 val;
};

struct fake_bus {
	struct mii_bus *bus = nullptr;
	// On the heap: the test body's stack is small.
	u16 (*regs)[32] = static_cast<u16 (*)[32]>(kzalloc(32 * 32 * sizeof(u16), GFP_KERNEL));
	bool present[32] = {};
	// Reads (or writes) of this address fail with this error (0: none);
	// reg -1 means every register.
	int fail_addr = -1, fail_reg = -1, read_error = 0, write_error = 0;
	// Successive reads of register 1 answer these first (latched bits).
	u16 bmsr_queue[4] = {};
	unsigned int bmsr_queued = 0;
	// The reset bit stays set (a PHY that never finishes its reset).
	bool reset_sticks = false;
	access *log = static_cast<access *>(kzalloc(LOG * sizeof(access), GFP_KERNEL));
	static constexpr unsigned int LOG = 64;
	unsigned int nlog = 0;

	static fake_bus *of(struct mii_bus *b) { return static_cast<fake_bus *>(b->priv); }

	static int op_read(struct mii_bus *b, int addr, int reg)
	{
		fake_bus *f = of(b);
		if (f->read_error && addr == f->fail_addr && (f->fail_reg < 0 || f->fail_reg == reg))
			return f->read_error;
		int v;
		if (!f->present[addr] || reg < 0 || reg > 31)
			v = 0xffff;
		else if (reg == MII_BMSR && f->bmsr_queued) {
			v = f->bmsr_queue[0];
			memmove(f->bmsr_queue, f->bmsr_queue + 1, sizeof f->bmsr_queue - sizeof f->bmsr_queue[0]);
			f->bmsr_queued--;
		} else
			v = f->regs[addr][reg];
		f->note(true, addr, reg, u16(v));
		return v;
	}

	static int op_write(struct mii_bus *b, int addr, int reg, u16 val)
	{
		fake_bus *f = of(b);
		if (f->write_error && addr == f->fail_addr && (f->fail_reg < 0 || f->fail_reg == reg))
			return f->write_error;
		f->note(false, addr, reg, val);
		if (!f->present[addr] || reg < 0 || reg > 31)
			return 0;
		if (reg == MII_BMCR) {
			if (!f->reset_sticks)
				val &= u16(~BMCR_RESET);
			val &= u16(~BMCR_ANRESTART);
		}
		f->regs[addr][reg] = val;
		return 0;
	}

	void note(bool read, int addr, int reg, u16 val)
	{
		if (nlog < LOG)
			log[nlog++] = {read, addr, reg, val};
	}

	unsigned int writes_to(int addr, int reg) const
	{
		unsigned int n = 0;
		for (unsigned int i = 0; i < nlog; i++)
			n += !log[i].read && log[i].addr == addr && log[i].reg == reg;
		return n;
	}

	unsigned int reads_of(int addr, int reg) const
	{
		unsigned int n = 0;
		for (unsigned int i = 0; i < nlog; i++)
			n += log[i].read && log[i].addr == addr && log[i].reg == reg;
		return n;
	}

	// A clause-22 PHY with these identifier and status registers.
	void phy(int addr, u32 id, u16 bmsr = 0x7949, u16 estat = 0x3000)
	{
		present[addr] = true;
		regs[addr][MII_BMCR] = 0x1140;
		regs[addr][MII_BMSR] = bmsr;
		regs[addr][MII_PHYSID1] = u16(id >> 16);
		regs[addr][MII_PHYSID2] = u16(id);
		regs[addr][MII_ESTATUS] = estat;
	}

	// Allocates the bus (not registered), named id, scanning only mask's
	// clear bits.
	struct mii_bus *make(const char *id, u32 phy_mask = 0)
	{
		ready();
		bus = mdiobus_alloc_size(0);
		if (!bus)
			return nullptr;
		bus->priv = this;
		bus->name = "phytest";
		bus->read = op_read;
		bus->write = op_write;
		bus->phy_mask = phy_mask;
		snprintf(bus->id, MII_BUS_ID_SIZE, "%s", id);
		return bus;
	}

	int reg(const char *id, u32 phy_mask = 0)
	{
		if (!make(id, phy_mask))
			return -ENOMEM;
		return __mdiobus_register(bus, nullptr);
	}

	fake_bus() = default;
	fake_bus(const fake_bus &) = delete;
	fake_bus &operator=(const fake_bus &) = delete;
	~fake_bus()
	{
		if (bus) {
			if (bus->state == MDIOBUS_REGISTERED)
				mdiobus_unregister(bus);
			mdiobus_free(bus);
		}
		kfree(regs);
		kfree(log);
	}
};

} // namespace phytest
