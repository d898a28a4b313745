// The ARM PCI glue on hierarchies of the tests' own: a hw_pci record's
// controllers brought up in order with bus numbers continuing from one to
// the next and an I/O window each, setup and scan answers that skip or
// stop; the per-bus fix-ups and their report line; the status report; the
// I/O placement off the ISA aliases; the "debug" word and its mapping
// lines; and the fix-up table on functions of the chips it names.
#include "../../../drivers/pci/pci_fixture.h"

#include <asm/mach-pci.h>
#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

using namespace pcitest;

namespace {

// The glue owns each bus's sysdata (its pci_sys_data): the space the
// accessors reach is this one.
fake_space *space;

int glue_read(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	void *own = bus->sysdata;
	bus->sysdata = space;
	int r = fake_read(bus, devfn, where, size, val);
	bus->sysdata = own;
	return r;
}

int glue_write(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	void *own = bus->sysdata;
	bus->sysdata = space;
	int r = fake_write(bus, devfn, where, size, val);
	bus->sysdata = own;
	return r;
}

struct pci_ops glue_ops = {.read = glue_read, .write = glue_write};

// What each controller's setup answers, and the trail of hooks called.
int answers[3];
int scan_answer; // 0: the default scan
char trail[32];

void note(const char *s)
{
	strlcat(trail, s, sizeof trail);
}

struct resource mem[3] = {
	{.start = 0x40000000, .end = 0x43ffffff, .name = "glue mem0", .flags = IORES_TYPE_MEM},
	{.start = 0x44000000, .end = 0x47ffffff, .name = "glue mem1", .flags = IORES_TYPE_MEM},
	{.start = 0x48000000, .end = 0x4bffffff, .name = "glue mem2", .flags = IORES_TYPE_MEM},
};

int setup(int nr, struct pci_sys_data *sys)
{
	char s[4] = {'s', char('0' + nr), ' ', 0};
	note(s);
	if (answers[nr] > 0)
		pci_add_resource(&sys->resources, &mem[nr]);
	return answers[nr];
}

int failing_scan(int, struct pci_host_bridge *)
{
	return scan_answer;
}

void preinit()
{
	note("pre ");
}
void postinit()
{
	note("post");
}

int map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	return 40 + slot * 4 + pin;
}

// A bring-up of up to three controllers over the space, taken down again
// with its I/O windows at the end.
struct bringup {
	unsigned int saved_flags = pci_flags;
	struct hw_pci hw = {
		.ops = &glue_ops,
		.nr_controllers = 3,
		.setup = setup,
		.preinit = preinit,
		.postinit = postinit,
		.map_irq = map_irq,
	};

	explicit bringup(fake_space &s)
	{
		ready();
		space = &s;
		trail[0] = 0;
		scan_answer = 0;
	}
	~bringup()
	{
		// Last controller first: the root buses in number order, reversed.
		struct pci_bus *roots[3];
		int n = 0;
		struct pci_bus *bus;
		list_for_each_entry(bus, &pci_root_buses, node)
			if (n < 3 && bus->ops == &glue_ops)
				roots[n++] = bus;
		while (n--) {
			auto *sys = static_cast<struct pci_sys_data *>(roots[n]->sysdata);
			if (sys->io_res.parent)
				release_resource(&sys->io_res);
			pci_stop_root_bus(roots[n]);
			pci_remove_root_bus(roots[n]);
		}
		pci_flags = saved_flags;
		debug_pci = 0;
	}
	void run(int a0, int a1, int a2)
	{
		answers[0] = a0;
		answers[1] = a1;
		answers[2] = a2;
		ovtest_capture_start();
		pci_common_init_dev(nullptr, &hw);
		ovtest_capture_stop();
	}
	static struct pci_bus *root(int busnr) { return pci_find_bus(0, busnr); }
	static struct pci_dev *dev(int busnr, unsigned devfn)
	{
		struct pci_bus *b = pci_find_bus(0, busnr);
		struct pci_dev *d = b ? pci_get_slot(b, devfn) : nullptr;
		pci_dev_put(d);
		return d;
	}
};

struct resource *io_window(const char *name)
{
	for (struct resource *r = ioport_resource.child; r; r = r->sibling)
		if (r->name && !strcmp(r->name, name))
			return r;
	return nullptr;
}

} // namespace

OVTEST(pci_glue, controllers_numbered_from_bus_0_with_an_io_window_each)
{
	fake_space s;
	// Controller 0: a bridge at 00:01.0 with an endpoint behind it (bus 1);
	// controller 1 starts at bus 2.
	s.add(0, PCI_DEVFN(1, 0)).bridge(0x1011, 0x0024);
	s.add(1, 0).endpoint(0x1234, 1).bar(0, 0, 0x1000);
	s.add(2, PCI_DEVFN(3, 0)).endpoint(0x1234, 2).bar(0, 0, 0x1000);
	bringup b(s);
	b.run(1, 1, 0);
	EXPECT_STREQ(trail, "pre s0 s1 s2 post");
	ASSERT_TRUE(b.root(0) && b.root(2));
	EXPECT_EQ(b.root(0)->busn_res.end, 1u);
	EXPECT_EQ(b.root(2)->busn_res.start, 2u);
	EXPECT_TRUE(pci_flags & PCI_REASSIGN_ALL_BUS);
	struct resource *io0 = io_window("PCI0 I/O"), *io1 = io_window("PCI1 I/O");
	ASSERT_TRUE(io0 && io1);
	EXPECT_EQ(io0->start, 0x1000u);
	EXPECT_EQ(io0->end, 0xffffu);
	EXPECT_EQ(io1->start, 0x10000u);
	EXPECT_EQ(io1->end, 0x1ffffu);
	EXPECT_EQ(io_window("PCI2 I/O"), nullptr);
	// Placed and announced: the endpoints' BARs sit in their controllers'
	// memory windows.
	struct pci_dev *e1 = b.dev(1, 0), *e2 = b.dev(2, PCI_DEVFN(3, 0));
	ASSERT_TRUE(e1 && e2);
	EXPECT_TRUE(e1->resource[0].start >= mem[0].start && e1->resource[0].end <= mem[0].end);
	EXPECT_TRUE(e2->resource[0].start >= mem[1].start && e2->resource[0].end <= mem[1].end);
	EXPECT_TRUE(pci_dev_is_added(e1) && pci_dev_is_added(e2));
}

OVTEST(pci_glue, setup_and_scan_answers)
{
	const struct {
		const char *row;
		int a0, a1, a2, scan;
		const char *trail;
		bool bus0, bus1;
		const char *logged; // null: nothing in particular
	} rows[] = {
		{"absent first controller", 0, 1, 1, 0, "pre s0 s1 s2 post", false, true, nullptr},
		{"stop at the second", 1, -ENODEV, 1, 0, "pre s0 s1 post", true, false, nullptr},
		{"scan fails", 1, 1, 1, -EIO, "pre s0 post", false, false, "PCI: unable to scan bus!"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fake_space s;
		s.add(0, PCI_DEVFN(1, 0)).endpoint(0x1234, 1);
		s.add(1, PCI_DEVFN(1, 0)).endpoint(0x1234, 2);
		bringup b(s);
		if (r.scan) {
			b.hw.scan = failing_scan;
			scan_answer = r.scan;
		}
		b.run(r.a0, r.a1, r.a2);
		EXPECT_STREQ(trail, r.trail);
		// The first controller present gets bus 0.
		EXPECT_EQ(b.dev(0, PCI_DEVFN(1, 0)) != nullptr, r.bus0 || r.bus1);
		if (r.logged)
			EXPECT_LOGGED(r.logged);
		// A controller given up holds no I/O window.
		if (!r.bus0 && !r.bus1)
			EXPECT_EQ(io_window("PCI0 I/O"), nullptr);
	}
}

OVTEST(pci_glue, bus_fixups_and_their_report)
{
	const struct {
		const char *row;
		u16 vendor, device;
		bool fast_back; // the endpoint can do fast back-to-back
		u16 command;	// the features every function gets
		const char *line;
	} rows[] = {
		{"all capable", 0x1234, 1, true, 0x0340, "PCI: bus1: Fast back to back transfers enabled\n"},
		{"one not capable", 0x1234, 1, false, 0x0140, "PCI: bus1: Fast back to back transfers disabled\n"},
		{"CyberPro 2010", 0x10ea, 0x2010, true, 0x0200, "PCI: bus1: Fast back to back transfers enabled\n"},
		{"ITE 8152", 0x1283, 0x8152, false, 0x0000, "PCI: bus1: Fast back to back transfers disabled\n"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fake_space s;
		fake_fn &br = s.add(0, PCI_DEVFN(1, 0)).bridge(0x1011, 0x0024);
		br.reg(PCI_BRIDGE_CONTROL & ~3) |= u32(0x00c0) << 16; // bus reset and fast back-to-back left on
		br.wmask[PCI_BRIDGE_CONTROL / 4] |= 0xffffu << 16;
		fake_fn &e = s.add(1, 0).endpoint(r.vendor, r.device);
		e.wmask[PCI_CACHE_LINE_SIZE / 4] |= 0xff;
		if (r.fast_back)
			e.reg(PCI_STATUS & ~3) |= 0x0080u << 16;
		br.reg(PCI_STATUS & ~3) |= 0x0080u << 16;
		bringup b(s);
		b.run(1, 0, 0);
		EXPECT_LOGGED(r.line);
		EXPECT_EQ(e.cfg[1] & 0x0340, r.command);
		EXPECT_EQ(e.byte(PCI_CACHE_LINE_SIZE), 8);
		// The bridge, as a function of bus 0: parity response and master
		// abort on, bus reset and fast back-to-back off (the scan of the
		// bus behind it puts back the control it found before).
		u16 ctl = u16(br.cfg[PCI_BRIDGE_CONTROL / 4] >> 16);
		EXPECT_EQ(ctl & 0x00e1, 0x0021);
	}
}

OVTEST(pci_glue, io_placement_off_the_isa_aliases)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 1);
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	const struct {
		const char *row;
		unsigned long flags;
		resource_size_t start, align, placed;
	} rows[] = {
		{"I/O in an alias", IORES_TYPE_IO, 0x1100, 0x100, 0x1400},
		{"I/O at 0x1300", IORES_TYPE_IO, 0x1300, 0x10, 0x1400},
		{"I/O clear of them", IORES_TYPE_IO, 0x1040, 0x20, 0x1040},
		{"I/O aligned past them", IORES_TYPE_IO, 0x1100, 0x1000, 0x2000},
		{"memory is not moved", IORES_TYPE_MEM, 0x1100, 0x100, 0x1100},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct resource res = {.start = r.start, .end = r.start + 0xff, .flags = r.flags};
		EXPECT_EQ(pcibios_align_resource(dev, &res, 0x100, r.align), r.placed);
	}
}

OVTEST(pci_glue, debug_word_and_mapping_lines)
{
	char debug[] = "debug", other[] = "nommconf";
	EXPECT_EQ(pcibios_setup(other), other);
	EXPECT_EQ(debug_pci, 0);
	EXPECT_EQ(pcibios_setup(debug), nullptr);
	EXPECT_EQ(debug_pci, 1);

	fake_space s;
	fake_fn &f = s.add(0, PCI_DEVFN(2, 0)).endpoint(0x1234, 1);
	f.reg(PCI_INTERRUPT_LINE & ~3) |= 2u << 8;     // INTB
	s.add(0, PCI_DEVFN(3, 0)).endpoint(0x1234, 2); // no pin: not mapped
	bringup b(s);
	debug_pci = 1;
	b.run(1, 0, 0);
	ovtest_capture_start();
	pci_assign_irq(b.dev(0, PCI_DEVFN(2, 0)));
	pci_assign_irq(b.dev(0, PCI_DEVFN(3, 0)));
	ovtest_capture_stop();
	EXPECT_LOGGED("PCI: 0000:00:02.0 swizzling pin 2 => pin 2 slot 2\n");
	EXPECT_LOGGED("PCI: 0000:00:02.0 mapping slot 2 pin 2 => irq 50\n");
	EXPECT_FALSE(ovtest_captured_contains("0000:00:03.0"));
	EXPECT_EQ(b.dev(0, PCI_DEVFN(2, 0))->irq, 50u);

	// Without the word, nothing is printed.
	debug_pci = 0;
	ovtest_capture_start();
	pci_assign_irq(b.dev(0, PCI_DEVFN(2, 0)));
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("mapping slot"));
}

OVTEST(pci_glue, fixup_table_on_the_chips_it_names)
{
	fake_space s;
	// Resource 0 moved to 0, keeping its size.
	fake_fn &unassigned = s.add(0, PCI_DEVFN(1, 0)).endpoint(0x1050, 0x5a5a).bar(0, 0, 0x1000);
	unassigned.cfg[4] = 0x40100000;
	// A native-mode IDE controller's 0x374 blocks (bit 7 aside): the one
	// port 0x376 (0x3f6).
	s.add(0, PCI_DEVFN(2, 0)).endpoint(0x1234, 0x1d, 0x010185).bar(1, 0x3f5, 4).bar(3, 0x375, 4).bar(4, 0x371, 4);
	// The DEC 21142: its configuration word 0x40.
	fake_fn &dec21142 = s.add(0, PCI_DEVFN(3, 0)).endpoint(0x1011, 0x0019);
	dec21142.wmask[0x40 / 4] = 0xffffffff;
	// The Cypress IDE function, primary: BARs at the legacy ports.
	fake_fn &cy = s.add(0, PCI_DEVFN(4, 0)).endpoint(0x1080, 0xc693, 0x010180).bar(0, 1, 8).bar(1, 1, 4);
	// A Marvell function 0 on the root bus: nothing left to place; and
	// the DEC 21285 at devfn 0 becomes a host bridge.
	s.add(0, PCI_DEVFN(0, 0)).endpoint(0x11ab, 0x5182, 0x058000).bar(0, 0, 0x100000);
	fake_host h(s);
	struct pci_dev *d;

	ASSERT_TRUE((d = h.dev(0, PCI_DEVFN(1, 0))));
	EXPECT_EQ(d->resource[0].start, 0u);
	EXPECT_EQ(d->resource[0].end, 0xfffu);

	ASSERT_TRUE((d = h.dev(0, PCI_DEVFN(2, 0))));
	EXPECT_EQ(d->resource[1].start, 0x3f6u);
	EXPECT_EQ(d->resource[1].end, 0x3f6u);
	EXPECT_EQ(d->resource[3].start, 0x376u);
	EXPECT_EQ(d->resource[3].end, 0x376u);
	EXPECT_EQ(d->resource[4].start, 0x370u);
	EXPECT_EQ(d->resource[4].end, 0x373u);

	EXPECT_EQ(dec21142.cfg[0x40 / 4], 0x80000000u);

	ASSERT_TRUE((d = h.dev(0, PCI_DEVFN(4, 0))));
	EXPECT_EQ(cy.cfg[4], 0x1f1u);
	EXPECT_EQ(cy.cfg[5], 0x3f5u);
	EXPECT_EQ(d->resource[0].flags, 0u);
	EXPECT_EQ(d->resource[1].end, 0u);

	ASSERT_TRUE((d = h.dev(0, 0)));
	for (int i = 0; i < 11; i++)
		EXPECT_EQ(d->resource[i].flags, 0u);
}

OVTEST(pci_glue, dec21285_as_host_bridge)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1011, 0x1065, 0x0b4001).bar(0, 0, 0x1000);
	s.add(0, PCI_DEVFN(1, 0)).endpoint(0x1011, 0x1065, 0x0b4001).bar(0, 0, 0x1000);
	fake_host h(s);
	struct pci_dev *host = h.dev(0, 0), *other = h.dev(0, PCI_DEVFN(1, 0));
	ASSERT_TRUE(host && other);
	EXPECT_EQ(host->class_, 0x060001u);
	EXPECT_EQ(host->resource[0].flags, 0u);
	// Only function 0 of device 0 is the host's own.
	EXPECT_EQ(other->class_, 0x0b4001u);
	EXPECT_NE(other->resource[0].flags, 0u);
}

OVTEST(pci_glue, status_report_clears_the_bits_asked_for)
{
	fake_space s;
	// The host's own function 00:00.0, a bridge and a function behind it,
	// each with a parity error (0x8000) and a master abort (0x2000)
	// latched after the bring-up.
	fake_fn &host = s.add(0, 0).endpoint(0x11ab, 0x5182, 0x058000);
	fake_fn &br = s.add(0, PCI_DEVFN(1, 0)).bridge(0x1011, 0x0024);
	fake_fn &e = s.add(1, 0).endpoint(0x1234, 1);
	bringup b(s);
	b.run(1, 0, 0);
	fake_fn *latched[] = {&host, &br, &e};
	for (fake_fn *f : latched)
		f->reg(PCI_STATUS & ~3) |= 0xa000u << 16;
	ovtest_capture_start();
	pcibios_report_status(0x8000, 1);
	pr_cont("\n");
	ovtest_capture_stop();
	EXPECT_LOGGED("(0000:00:01.0: 8000) ");
	EXPECT_LOGGED("(0000:01:00.0: 8000) ");
	EXPECT_FALSE(ovtest_captured_contains("0000:00:00.0"));
	// Only the bits asked for are cleared, and not the host's.
	EXPECT_EQ(e.cfg[1] >> 16 & 0xa000, 0x2000u);
	EXPECT_EQ(br.cfg[1] >> 16 & 0xa000, 0x2000u);
	EXPECT_EQ(host.cfg[1] >> 16 & 0xa000, 0xa000u);
	// Without warn, cleared silently.
	ovtest_capture_start();
	pcibios_report_status(0x2000, 0);
	pr_cont("\n");
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("0000:01:00.0"));
	EXPECT_EQ(e.cfg[1] >> 16 & 0xa000, 0u);
}
