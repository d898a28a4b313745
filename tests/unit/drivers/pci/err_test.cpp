// Error recovery below a Root Port: the votes of the drivers merged into
// the rounds that follow (mmio_enabled, slot_reset), resume only after a
// recovered result, the channel states (a permanently failed device stays
// failed), the uevents; and the associations of event collectors.
#include "pci_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>

#include <tests/fixtures/uevent/uevent_log.h>

using namespace pcitest;

namespace {

// What the drivers of the two endpoints (1:00.0 and 1:00.1) answer (0:
// nothing to say, the same as having no such callback), and what they were
// asked.
struct script {
	pci_ers_result_t detected, mmio, reset;
};
struct seen {
	int detected, mmio, reset, resumes;
	pci_channel_state_t state;
};
script scripts[2];
seen seens[2];

int idx(struct pci_dev *dev)
{
	return PCI_FUNC(dev->devfn) & 1;
}

pci_ers_result_t answer(pci_ers_result_t v)
{
	return v ? v : PCI_ERS_RESULT_NONE;
}

pci_ers_result_t on_detected(struct pci_dev *dev, pci_channel_state_t state)
{
	seens[idx(dev)].detected++;
	seens[idx(dev)].state = state;
	return answer(scripts[idx(dev)].detected);
}
pci_ers_result_t on_mmio(struct pci_dev *dev)
{
	seens[idx(dev)].mmio++;
	return answer(scripts[idx(dev)].mmio);
}
pci_ers_result_t on_reset(struct pci_dev *dev)
{
	seens[idx(dev)].reset++;
	return answer(scripts[idx(dev)].reset);
}
void on_resume(struct pci_dev *dev)
{
	seens[idx(dev)].resumes++;
}

constexpr struct pci_error_handlers handlers = {
	.error_detected = on_detected,
	.mmio_enabled = on_mmio,
	.slot_reset = on_reset,
	.resume = on_resume,
};

int probe(struct pci_dev *, const struct pci_device_id *)
{
	return 0;
}

constexpr struct pci_device_id ids[] = {{PCI_DEVICE(0x1234, 0x0e00)}, {}};

struct pci_driver drv;

int reset_result;
int resets;
pci_ers_result_t reset_below(struct pci_dev *)
{
	resets++;
	return static_cast<pci_ers_result_t>(reset_result);
}

const char *last_event_of(struct pci_dev *dev)
{
	const char *ev = nullptr;
	for (int i = 0; i < uevent_log_count(); i++)
		if (uevent_log_is(i, &dev->dev.kobj))
			ev = uevent_log_var(i, "ERROR_EVENT");
	return ev;
}

} // namespace

OVTEST(pcie_recovery, votes_rounds_and_states)
{
	constexpr pci_ers_result_t NONE = PCI_ERS_RESULT_NONE, CAN = PCI_ERS_RESULT_CAN_RECOVER,
				   NEED = PCI_ERS_RESULT_NEED_RESET, DISC = PCI_ERS_RESULT_DISCONNECT,
				   REC = PCI_ERS_RESULT_RECOVERED, NOAER = PCI_ERS_RESULT_NO_AER_DRIVER;
	struct {
		const char *what;
		pci_channel_state_t state;
		bool driverless_b;  // 1:00.1 has no driver
		bool b_perm_failed; // 1:00.1 already permanently failed
		bool from_endpoint; // reported by 1:00.0 rather than the port
		int reset_result;
		script a, b;
		pci_ers_result_t result;
		int mmio_rounds, reset_rounds; // calls seen by 1:00.0
		bool resumed;
	} const rows[] = {
		{"frozen, a child without driver",
		 pci_channel_io_frozen,
		 true,
		 false,
		 false,
		 REC,
		 {CAN, REC, REC},
		 {},
		 NOAER,
		 0,
		 0,
		 false},
		{"can recover, then need reset",
		 pci_channel_io_normal,
		 false,
		 false,
		 true,
		 REC,
		 {CAN, REC, REC},
		 {NEED, REC, REC},
		 REC,
		 0,
		 1,
		 true},
		{"both can recover",
		 pci_channel_io_normal,
		 false,
		 false,
		 false,
		 REC,
		 {CAN, REC, REC},
		 {CAN, 0, 0},
		 REC,
		 1,
		 0,
		 true},
		{"a slot reset that does not recover",
		 pci_channel_io_normal,
		 false,
		 false,
		 false,
		 REC,
		 {NEED, REC, NEED},
		 {NONE, 0, 0},
		 NEED,
		 0,
		 1,
		 false},
		{"disconnect, then need reset",
		 pci_channel_io_normal,
		 false,
		 false,
		 false,
		 REC,
		 {DISC, REC, REC},
		 {NEED, 0, REC},
		 REC,
		 0,
		 1,
		 true},
		{"disconnect alone",
		 pci_channel_io_normal,
		 false,
		 false,
		 false,
		 REC,
		 {DISC, REC, REC},
		 {NONE, 0, 0},
		 DISC,
		 0,
		 0,
		 false},
		{"already failed",
		 pci_channel_io_normal,
		 false,
		 true,
		 false,
		 REC,
		 {CAN, REC, REC},
		 {CAN, REC, REC},
		 NOAER,
		 0,
		 0,
		 false},
		{"subordinate reset fails",
		 pci_channel_io_frozen,
		 false,
		 false,
		 false,
		 DISC,
		 {CAN, REC, REC},
		 {CAN, REC, REC},
		 CAN,
		 0,
		 0,
		 false},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		fake_space s;
		fake_fn &root = s.add(0, 0).bridge(0x11ab, 0x7846);
		root.pcie(PCI_EXP_TYPE_ROOT_PORT);
		fake_fn &fa = s.add(1, PCI_DEVFN(0, 0)).endpoint(0x1234, 0x0e00);
		fa.pcie(PCI_EXP_TYPE_ENDPOINT);
		fa.set_byte(PCI_HEADER_TYPE, 0x80); // multi-function
		fake_fn &fb = s.add(1, PCI_DEVFN(0, 1)).endpoint(r.driverless_b ? 0x4321 : 0x1234, 0x0e00);
		fb.pcie(PCI_EXP_TYPE_ENDPOINT);
		// Device Status of the endpoint with error bits set (write 1 to clear).
		fa.reg(0x40 + PCI_EXP_DEVCTL) = 0x000f0000u;
		fa.w1c[(0x40 + PCI_EXP_DEVCTL) / 4] = 0x000f0000u;
		fake_host h(s);
		h.bridge()->native_aer = 1;
		h.assign();
		struct pci_dev *port = h.dev(0, 0), *a = h.dev(1, 0), *b = h.dev(1, PCI_DEVFN(0, 1));
		ASSERT_TRUE(port && a && b);

		scripts[0] = r.a;
		scripts[1] = r.b;
		seens[0] = seens[1] = {};
		drv = {};
		drv.name = "errtest";
		drv.id_table = ids;
		drv.probe = probe;
		drv.err_handler = &handlers;
		ASSERT_EQ(pci_register_driver(&drv), 0);
		pci_bus_add_devices(h.root());
		if (r.b_perm_failed)
			b->error_state = pci_channel_io_perm_failure;

		reset_result = static_cast<int>(r.reset_result);
		resets = 0;
		uevent_log_clear();
		ovtest_capture_start();
		pci_ers_result_t got = pcie_do_recovery(r.from_endpoint ? a : port, r.state, reset_below);
		ovtest_capture_stop();

		EXPECT_EQ(got, r.result);
		EXPECT_EQ(resets, r.state == pci_channel_io_frozen ? 1 : 0);
		EXPECT_EQ(seens[0].detected, 1);
		EXPECT_EQ(seens[0].state, r.state);
		EXPECT_EQ(seens[0].mmio, r.mmio_rounds);
		EXPECT_EQ(seens[0].reset, r.reset_rounds);
		EXPECT_EQ(seens[0].resumes, r.resumed ? 1 : 0);
		EXPECT_EQ(seens[1].detected, r.b_perm_failed || r.driverless_b ? 0 : 1);
		EXPECT_EQ(b->error_state, r.b_perm_failed ? pci_channel_io_perm_failure
					  : r.resumed	  ? pci_channel_io_normal
							  : r.state);
		if (r.driverless_b || r.b_perm_failed)
			EXPECT_LOGGED("AER: can't recover (no error_detected callback)\n");
		if (r.reset_result != REC)
			EXPECT_LOGGED("AER: subordinate device reset failed\n");
		if (r.resumed) {
			EXPECT_LOGGED("AER: device recovery successful\n");
			EXPECT_STREQ(last_event_of(a), "SUCCESSFUL_RECOVERY");
			EXPECT_EQ(last_event_of(port), nullptr);
			// The port owns error reporting here: the endpoint's status
			// is cleared only when it reported.
			EXPECT_EQ(fa.reg(0x40 + PCI_EXP_DEVCTL) >> 16, r.from_endpoint ? 0u : 0xfu);
		} else {
			EXPECT_LOGGED("AER: device recovery failed\n");
			EXPECT_STREQ(last_event_of(port), "FAILED_RECOVERY");
			EXPECT_EQ(fa.reg(0x40 + PCI_EXP_DEVCTL) >> 16, 0xfu);
		}

		pci_unregister_driver(&drv);
	}
	t->context = nullptr;
}

// An event collector's associations: its bitmap, and from capability
// version 2 on the bus range (version 1: none, next 0xff, last 0).
OVTEST(pcie_recovery, event_collector_associations)
{
	struct {
		u32 version;
		u32 busn;
		u8 next, last;
	} const rows[] = {
		{1, 0x00050300, 0xff, 0},
		{2, 0x00050300, 3, 5},
	};
	for (const auto &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, PCI_DEVFN(2, 0)).endpoint(0x1234, 0x0ec0, 0x080700);
		f.pcie(PCI_EXP_TYPE_RC_EC);
		f.reg(0x100) = PCI_EXT_CAP_ID_RCEC | r.version << 16;
		f.reg(0x104) = 0x0000000c; // devices 2 and 3
		f.reg(0x108) = r.busn;
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, PCI_DEVFN(2, 0));
		ASSERT_TRUE(dev && dev->rcec_ea);
		EXPECT_EQ(dev->rcec_ea->bitmap, 0x0000000cu);
		EXPECT_EQ(dev->rcec_ea->nextbusn, r.next);
		EXPECT_EQ(dev->rcec_ea->lastbusn, r.last);
	}
	// An endpoint carrying the capability is no collector.
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x0ec1);
	f.pcie(PCI_EXP_TYPE_RC_END);
	f.reg(0x100) = PCI_EXT_CAP_ID_RCEC | 2u << 16;
	fake_host h(s);
	ASSERT_TRUE(h.dev(0, 0));
	EXPECT_EQ(h.dev(0, 0)->rcec_ea, nullptr);
}
