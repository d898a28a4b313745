// USB host controllers taken from the firmware at boot: the xHCI legacy
// support search (bounded by its steps and by the register block), the
// hand-over of ownership and the SMI enables, the EHCI capability walk in
// configuration space, and the controllers stopped afterwards.
#include "../pci/pci_fixture.h"
#include "../pci/mmio_fixture.h"

#include "../../../../drivers/usb/host/pci_quirks.h"

using namespace pcitest;

namespace {

alignas(8) u8 regs[0x2000];

// One controller of this class with a 4 KiB memory BAR 0, added (so its
// final fix-ups run) once the test has filled the registers.
struct controller {
	fake_space s;
	fake_fn &f;
	fake_host h;
	struct pci_dev *dev;
	controller(u16 vendor, u16 device, u32 cls)
	    : f(s.add(0, 0).endpoint(vendor, device, cls).bar(0, 0, 0x1000)), h(s, false)
	{
		pci_scan_root_bus_bridge(h.bridge());
		h.assign();
		dev = h.dev(0, 0);
		BUG_ON(!dev);
	}
	void add() { pci_bus_add_devices(h.root()); }
};

constexpr unsigned xhci_op = 0x20; // capability length
constexpr u32 xhci_run_and_irqs = 0x1 | 0x4 | 0x8 | 0x400;

} // namespace

OVTEST(usb_handoff, xhci_legacy_support_and_halt)
{
	final_phase_live live;
	enum shape { legacy, endless, dead, ti_bios_owned, not_a_host };
	struct row {
		shape list;
		u16 vendor, device;
		u32 cls;
		u32 legacy_after, control_after, usbcmd_after;
	} rows[] = {
		// Legacy support at 0x100: SMI enables cleared, events cleared.
		{legacy, 0x1234, 0x0001, 0x0c0330, 0x00000001, 0xe00e1fee, 0},
		// A list of "other" capabilities through the whole block: given up
		// after 63 steps, the controller is still halted.
		{endless, 0x1234, 0x0001, 0x0c0330, 0x00000102, 0x00000102, 0},
		// HCCPARAMS1 all ones: straight to the halt.
		{dead, 0x1234, 0x0001, 0x0c0330, 0x00010001, 0xffffffff, 0},
		// This controller is told at once that the system owns it.
		{ti_bios_owned, 0x104c, 0x8241, 0x0c0330, 0x01000001, 0xe00e1fee, 0},
		// A USB device-class function is no host: untouched.
		{not_a_host, 0x1234, 0x0001, 0x0c03fe, 0x00000001, 0xffffffff, xhci_run_and_irqs},
	};
	for (const row &r : rows) {
		controller c(r.vendor, r.device, r.cls);
		mmio_window w(pci_resource_start(c.dev, 0), regs, sizeof regs);
		w.reg(0x00) = xhci_op;
		w.reg(0x10) = (0x100u / 4) << 16;
		w.reg(xhci_op) = xhci_run_and_irqs;
		w.reg(xhci_op + 4) = 1; // halted once asked
		switch (r.list) {
		case legacy:
		case not_a_host:
			w.reg(0x100) = 0x00000001;
			w.reg(0x104) = 0xffffffff;
			break;
		case ti_bios_owned:
			w.reg(0x100) = 0x00010001;
			w.reg(0x104) = 0xffffffff;
			break;
		case endless:
			// Capability 2 at every dword, each pointing to the next, on
			// past the block's end; a legacy one only beyond it.
			for (unsigned off = 0x100; off < sizeof regs; off += 4)
				w.reg(off) = 0x00000102;
			w.reg(0x1800) = 0x00010001;
			break;
		case dead:
			w.reg(0x10) = 0xffffffff;
			w.reg(0x100) = 0x00010001;
			w.reg(0x104) = 0xffffffff;
			break;
		}
		ovtest_capture_start();
		c.add();
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("xHCI controller failing to respond"));
		EXPECT_EQ(w.reg(0x100), r.legacy_after);
		EXPECT_EQ(w.reg(0x104), r.control_after);
		EXPECT_EQ(w.reg(xhci_op), r.usbcmd_after);
		EXPECT_EQ(w.reg(0x1800), r.list == endless ? 0x00010001u : 0u);
		EXPECT_FALSE(pci_is_enabled(c.dev));
	}
}

OVTEST(usb_handoff, xhci_list_leaving_the_block_stops_the_handoff)
{
	final_phase_live live;
	controller c(0x1234, 0x0001, 0x0c0330);
	mmio_window w(pci_resource_start(c.dev, 0), regs, sizeof regs);
	w.reg(0x00) = xhci_op;
	w.reg(0x10) = (0x100u / 4) << 16;
	w.reg(xhci_op) = xhci_run_and_irqs;
	w.reg(xhci_op + 4) = 1;
	// 0x100 -> 0x4fc -> 0x8f8 -> 0xcf4 -> 0x10f0, past the 4 KiB block.
	for (unsigned off = 0x100; off < 0x1000; off += 0x3fc)
		w.reg(off) = 0x0000ff02;
	ovtest_capture_start();
	c.add();
	ovtest_capture_stop();
	EXPECT_LOGGED("xHCI controller failing to respond");
	EXPECT_EQ(w.reg(xhci_op), xhci_run_and_irqs); // left alone
}

OVTEST(usb_handoff, ehci_capability_loop_is_abandoned_then_halted)
{
	final_phase_live live;
	controller c(0x1234, 0x0002, 0x0c0320);
	// An extended capability at 0x68 of configuration space that names
	// itself as the next.
	c.f.reg(0x68) = 0x00006802;
	mmio_window w(pci_resource_start(c.dev, 0), regs, sizeof regs);
	constexpr unsigned op = 0x10;
	w.reg(0x00) = op;
	w.reg(0x08) = 0x68u << 8;
	w.reg(op + 0x00) = 1;	 // running
	w.reg(op + 0x04) = 0;	 // not halted
	w.reg(op + 0x08) = 0x3f; // interrupts enabled
	ovtest_capture_start();
	c.add();
	ovtest_capture_stop();
	EXPECT_LOGGED("EHCI: unrecognized capability 02\n");
	EXPECT_EQ(w.reg(op + 0x00), 0u);    // run cleared
	EXPECT_EQ(w.reg(op + 0x08), 0u);    // interrupts off
	EXPECT_EQ(w.reg(op + 0x04), 0x3fu); // events cleared
}

OVTEST(usb_handoff, ehci_legacy_support_hands_over_and_silences_smis)
{
	final_phase_live live;
	controller c(0x1234, 0x0002, 0x0c0320);
	// Legacy support at 0x68, the system's semaphore writable; the
	// firmware's already released; SMIs on at 0x6c.
	c.f.reg(0x68) = 0x00000001;
	c.f.wmask[0x68 / 4] = 0xff000000;
	c.f.reg(0x6c) = 0xe000003f;
	c.f.wmask[0x6c / 4] = 0xffffffff;
	mmio_window w(pci_resource_start(c.dev, 0), regs, sizeof regs);
	constexpr unsigned op = 0x10;
	w.reg(0x00) = op;
	w.reg(0x08) = 0x68u << 8;
	w.reg(op + 0x04) = 1u << 12; // halted
	w.reg(op + 0x40) = 1;	     // ports routed here
	c.add();
	EXPECT_EQ(c.f.reg(0x6c), 0u);
	EXPECT_EQ(w.reg(op + 0x40), 1u); // no wait: routing kept
}
