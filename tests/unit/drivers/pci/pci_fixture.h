// PCI hierarchies of the tests' own: configuration spaces in memory,
// reached through a host bridge whose accessors look functions up by bus
// number and devfn (so that a bus behind a bridge is the number the scan
// gives it), with writable and write-1-to-clear masks per register, retry
// status for a while, and counts of the cycles each function and each
// absent one saw.  The host's windows are memory 0x40000000-0x4fffffff and
// ports 0x1000-0xffff, at bus addresses equal to their CPU addresses.
#pragma once

#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../../kernel/actors.h"
#include "../../../../drivers/pci/pci.h"

#include <ovrin/jiffies.h>
#include <ovrin/pci.h>
#include <ovrin/string.h>

namespace pcitest {

inline void ready()
{
	static bool done;
	if (done)
		return;
	done = true;
	dmtest::ready();
	pcibus_class_init();
	pci_driver_init();
	pci_slot_init();
}

struct fake_fn {
	u8 bus = 0;
	u8 devfn = 0;
	bool used = false;
	u32 cfg[1024] = {}; // 4 KiB of configuration space
	u32 wmask[64] = {}; // writable bits of the first 256 bytes
	u32 w1c[64] = {};   // write-1-to-clear bits
	unsigned reads = 0;
	unsigned long crs_until = 0; // retry status before this jiffy
	unsigned writes[64] = {};    // writes to each dword of the header
	bool ext_writable = false;   // writes above 256 bytes land (all bits)
	// Function Level Reset through the PCI Express capability at 0x40:
	// Command and the BARs cleared, then all ones for this long.
	unsigned flr_busy_ms = 0;
	unsigned long flr_busy_until = 0;
	unsigned flrs = 0;

	u32 &reg(int off) { return cfg[off / 4]; }
	u8 byte(int off) const { return static_cast<u8>(cfg[off / 4] >> (8 * (off & 3))); }
	void set_byte(int off, u8 v)
	{
		u32 &w = cfg[off / 4];
		int s = 8 * (off & 3);
		w = (w & ~(0xffu << s)) | (u32(v) << s);
	}

	// A function with a normal header of this class (24 bits).
	fake_fn &endpoint(u16 vendor, u16 device, u32 cls = 0xff0000)
	{
		cfg[0] = u32(device) << 16 | vendor;
		cfg[2] = cls << 8;
		wmask[1] = 0x0000ffff;	      // command
		w1c[1] = 0xf9000000;	      // status errors
		wmask[0x3c / 4] = 0x000000ff; // interrupt line
		return *this;
	}
	// A PCI-to-PCI bridge with I/O and memory windows.
	fake_fn &bridge(u16 vendor, u16 device)
	{
		endpoint(vendor, device, 0x060400);
		set_byte(PCI_HEADER_TYPE, PCI_HEADER_TYPE_BRIDGE);
		wmask[0x18 / 4] = 0x00ffffff;
		wmask[0x1c / 4] = 0x0000f0f0;
		wmask[0x20 / 4] = 0xfff0fff0;
		wmask[0x30 / 4] = 0xffffffff;
		wmask[0x3c / 4] = 0xffff00ff;
		return *this;
	}
	// BAR i of size bytes; low holds its type bits.
	fake_fn &bar(int i, u32 low, u32 size)
	{
		cfg[4 + i] = low;
		wmask[4 + i] = ~(size - 1) & ~0xfu;
		if (low & PCI_BASE_ADDRESS_SPACE_IO)
			wmask[4 + i] = ~(size - 1) & ~0x3u;
		return *this;
	}
	// A 64-bit BAR: both halves writable unless hi_fixed.
	fake_fn &bar64(int i, u32 low, u64 size, u32 hi = 0, bool hi_fixed = false)
	{
		cfg[4 + i] = low | PCI_BASE_ADDRESS_MEM_TYPE_64;
		wmask[4 + i] = static_cast<u32>(~(size - 1)) & ~0xfu;
		cfg[5 + i] = hi;
		wmask[5 + i] = hi_fixed ? 0 : static_cast<u32>(~(size - 1) >> 32);
		return *this;
	}
	// The standard capability list: the first entry's offset.
	fake_fn &caps(u8 first)
	{
		reg(PCI_STATUS & ~3) |= PCI_STATUS_CAP_LIST << 16;
		set_byte(byte(PCI_HEADER_TYPE) == PCI_HEADER_TYPE_CARDBUS ? PCI_CB_CAPABILITY_LIST
									  : PCI_CAPABILITY_LIST,
			 first);
		return *this;
	}
	fake_fn &cap(u8 at, u8 id, u8 next)
	{
		set_byte(at, id);
		set_byte(at + 1, next);
		return *this;
	}
	// A power management capability at 0x50 after the PCI Express one
	// (D0 and D3hot), its state bits writable.
	fake_fn &pm(u16 pmcsr = 0)
	{
		set_byte(0x41, 0x50);
		cap(0x50, PCI_CAP_ID_PM, 0);
		reg(0x50) |= u32(3) << 16;
		reg(0x54) = pmcsr;
		wmask[0x54 / 4] = PCI_PM_CTRL_STATE_MASK;
		return *this;
	}
	// Function Level Reset capable (Device Capabilities of the capability
	// at 0x40).
	fake_fn &flr(unsigned busy_ms = 0)
	{
		reg(0x40 + PCI_EXP_DEVCAP) |= PCI_EXP_DEVCAP_FLR;
		flr_busy_ms = busy_ms;
		return *this;
	}
	// A PCI Express capability at 0x40 of this port type and version.
	fake_fn &pcie(int type, int version = 2, u16 more_flags = 0)
	{
		caps(0x40);
		cap(0x40, PCI_CAP_ID_EXP, 0);
		reg(0x40) |= u32((type << 4) | version | more_flags) << 16;
		return *this;
	}
};

// The functions live in one static pool (they are too large for a
// test's stack): one space at a time.  A fresh function is copied from a
// blank one in the image, never built on the stack: a temporary of 5 KiB
// in the frame of the case that makes the space leaves too little of the
// runner's 8 KiB for the code under test.
inline fake_fn fn_pool[6];
inline constexpr fake_fn blank_fn{};
inline unsigned miss_pool[4][256];
inline bool pool_taken;

struct fake_space {
	fake_fn *fns = fn_pool;
	unsigned (&misses)[4][256] = miss_pool; // cycles to absent functions of buses 0-3
	unsigned calls = 0;

	fake_space()
	{
		BUG_ON(pool_taken);
		pool_taken = true;
		for (fake_fn &f : fn_pool)
			f = blank_fn;
		memset(miss_pool, 0, sizeof(miss_pool));
	}
	~fake_space() { pool_taken = false; }
	fake_space(const fake_space &) = delete;
	fake_space &operator=(const fake_space &) = delete;

	fake_fn &add(u8 bus, u8 devfn)
	{
		for (fake_fn &f : fn_pool) {
			if (!f.used) {
				f.used = true;
				f.bus = bus;
				f.devfn = devfn;
				return f;
			}
		}
		BUG();
	}
	fake_fn *find(unsigned bus, unsigned devfn)
	{
		for (fake_fn &f : fn_pool)
			if (f.used && f.bus == bus && f.devfn == devfn)
				return &f;
		return nullptr;
	}
	unsigned cycles_to(unsigned bus, unsigned devfn)
	{
		fake_fn *f = find(bus, devfn);
		return f ? f->reads : misses[bus & 3][devfn];
	}
};

inline fake_space *space_of(struct pci_bus *bus)
{
	return static_cast<fake_space *>(bus->sysdata);
}

inline int fake_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	fake_space *s = space_of(bus);
	s->calls++;
	fake_fn *f = s->find(bus->number, devfn);
	if (!f) {
		s->misses[bus->number & 3][devfn]++;
		*val = ~0u;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	f->reads++;
	if (f->flr_busy_until && time_before(jiffies, f->flr_busy_until)) {
		*val = size == 4 ? ~0u : (1u << (8 * size)) - 1;
		return PCIBIOS_SUCCESSFUL;
	}
	u32 word = f->cfg[(where & 0xfff) / 4];
	if (where < 4 && f->crs_until && time_before(jiffies, f->crs_until))
		word = 0xffff0001;
	word >>= 8 * (where & 3);
	*val = size == 4 ? word : word & ((1u << (8 * size)) - 1);
	return PCIBIOS_SUCCESSFUL;
}

inline int fake_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	fake_space *s = space_of(bus);
	s->calls++;
	fake_fn *f = s->find(bus->number, devfn);
	if (!f)
		return PCIBIOS_DEVICE_NOT_FOUND;
	int shift = 8 * (where & 3);
	u32 lanes = (size == 4 ? ~0u : ((1u << (8 * size)) - 1)) << shift;
	u32 v = val << shift;
	if (where >= 256) {
		if (f->ext_writable && where < 4096)
			f->cfg[where / 4] = (f->cfg[where / 4] & ~lanes) | (v & lanes);
		return PCIBIOS_SUCCESSFUL;
	}
	f->writes[where / 4]++;
	// Initiate Function Level Reset (Device Control of the capability at 0x40).
	if (where / 4 == (0x40 + PCI_EXP_DEVCTL) / 4 && (lanes & v & PCI_EXP_DEVCTL_BCR_FLR)) {
		f->flrs++;
		f->cfg[1] &= ~0xffffu;
		for (int i = 4; i < 10; i++)
			f->cfg[i] &= ~f->wmask[i];
		if (f->flr_busy_ms)
			f->flr_busy_until = jiffies + msecs_to_jiffies(f->flr_busy_ms);
		return PCIBIOS_SUCCESSFUL;
	}
	u32 &w = f->cfg[where / 4];
	u32 wm = f->wmask[where / 4] & lanes;
	w = (w & ~wm) | (v & wm);
	w &= ~(f->w1c[where / 4] & lanes & v);
	return PCIBIOS_SUCCESSFUL;
}

inline struct pci_ops fake_ops = {.read = fake_read, .write = fake_write};

// A host bridge over a space; scanned unless asked not to, taken down
// with its hierarchy at the end.
class fake_host {
public:
	explicit fake_host(fake_space &s, bool scan = true)
	{
		ready();
		bridge_ = pci_alloc_host_bridge(0);
		BUG_ON(!bridge_);
		pci_add_resource(&bridge_->windows, &busn_);
		pci_add_resource(&bridge_->windows, &mem_);
		pci_add_resource(&bridge_->windows, &io_);
		bridge_->ops = &fake_ops;
		bridge_->sysdata = &s;
		if (scan)
			scan_result = pci_scan_root_bus_bridge(bridge_);
	}
	~fake_host()
	{
		if (bridge_->bus) {
			pci_stop_root_bus(bridge_->bus);
			pci_remove_root_bus(bridge_->bus);
		}
		pci_free_host_bridge(bridge_);
	}
	fake_host(const fake_host &) = delete;
	fake_host &operator=(const fake_host &) = delete;

	struct pci_host_bridge *bridge() { return bridge_; }
	struct pci_bus *root() { return bridge_->bus; }
	// The function at (bus, devfn) of the hierarchy, or null.
	struct pci_dev *dev(unsigned bus, unsigned devfn)
	{
		struct pci_bus *b = pci_find_bus(0, static_cast<int>(bus));
		if (!b)
			return nullptr;
		struct pci_dev *d = pci_get_slot(b, devfn);
		pci_dev_put(d);
		return d;
	}
	void assign()
	{
		pci_bus_size_bridges(root());
		pci_bus_assign_resources(root());
	}

	int scan_result = 0;
	struct resource busn_ = {.start = 0, .end = 0xff, .name = "fake busn", .flags = IORES_TYPE_BUS};
	struct resource mem_ = {.start = 0x40000000, .end = 0x4fffffff, .name = "fake mem", .flags = IORES_TYPE_MEM};
	struct resource io_ = {.start = 0x1000, .end = 0xffff, .name = "fake io", .flags = IORES_TYPE_IO};

private:
	struct pci_host_bridge *bridge_;
};

// Sleeping services (power transitions, resets) run on a thread of their
// own while the test lets time pass tick by tick, until they end or
// limit_ms has gone by; the milliseconds that passed are the answer.  The
// step reaches its function through slow_dev and leaves its result in
// slow_ret.
inline struct pci_dev *slow_dev;
inline int slow_ret;
inline unsigned long run_slow(actors::step_fn fn, unsigned long limit_ms = 70000)
{
	actors::scene sc;
	unsigned long start = jiffies;
	sc.post(sc.A, fn);
	while (sc.A.busy() && jiffies_to_msecs(jiffies - start) < limit_ms)
		actors::pass_ticks(1);
	return jiffies_to_msecs(jiffies - start);
}

// The final fix-ups live for a test's time, as after the boot pass.
struct final_phase_live {
	bool was = pci_apply_fixup_final_quirks;
	final_phase_live() { pci_apply_fixup_final_quirks = true; }
	~final_phase_live() { pci_apply_fixup_final_quirks = was; }
	final_phase_live(const final_phase_live &) = delete;
	final_phase_live &operator=(const final_phase_live &) = delete;
};

} // namespace pcitest
