// Recovery from an uncorrectable PCI Express error: every driver below the
// port that saw it is told, votes, is possibly reset and resumed; and the
// associations of Root Complex Event Collectors.
#include "pci.h"

#include <ovrin/atomic.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

pci_ers_result_t merge_result(pci_ers_result_t orig, pci_ers_result_t new_)
{
	if (new_ == PCI_ERS_RESULT_NO_AER_DRIVER)
		return PCI_ERS_RESULT_NO_AER_DRIVER;
	if (new_ == PCI_ERS_RESULT_NONE)
		return orig;
	switch (orig) {
	case PCI_ERS_RESULT_CAN_RECOVER:
	case PCI_ERS_RESULT_RECOVERED:
		return new_;
	case PCI_ERS_RESULT_DISCONNECT:
		return new_ == PCI_ERS_RESULT_NEED_RESET ? PCI_ERS_RESULT_NEED_RESET : orig;
	default:
		return orig;
	}
}

// A permanently failed device never comes back; frozen and normal are
// reachable only from each other.
bool pci_dev_set_io_state(struct pci_dev *dev, pci_channel_state_t new_)
{
	pci_channel_state_t old = READ_ONCE(dev->error_state);
	for (;;) {
		bool ok = new_ == pci_channel_io_perm_failure ||
			  ((new_ == pci_channel_io_frozen || new_ == pci_channel_io_normal) &&
			   (old == pci_channel_io_normal || old == pci_channel_io_frozen));
		if (!ok)
			return false;
		pci_channel_state_t seen = cmpxchg(&dev->error_state, old, new_);
		if (seen == old)
			return true;
		old = seen;
	}
}

const struct pci_error_handlers *handlers_of(struct pci_dev *dev)
{
	return dev->driver ? dev->driver->err_handler : nullptr;
}

struct recovery {
	pci_ers_result_t result;
};

int report_error_detected(struct pci_dev *dev, pci_channel_state_t state, void *data)
{
	auto *r = static_cast<struct recovery *>(data);
	pci_ers_result_t vote;
	device_lock(&dev->dev);
	const struct pci_error_handlers *err = handlers_of(dev);
	if (!pci_dev_set_io_state(dev, state) || !err || !err->error_detected) {
		if (dev->hdr_type != PCI_HEADER_TYPE_BRIDGE) {
			vote = PCI_ERS_RESULT_NO_AER_DRIVER;
			pci_info(dev, "AER: can't recover (no error_detected callback)\n");
		} else {
			vote = PCI_ERS_RESULT_NONE;
		}
	} else {
		vote = err->error_detected(dev, state);
	}
	pci_uevent_ers(dev, static_cast<int>(vote));
	r->result = merge_result(r->result, vote);
	device_unlock(&dev->dev);
	return 0;
}

int report_frozen_detected(struct pci_dev *dev, void *data)
{
	return report_error_detected(dev, pci_channel_io_frozen, data);
}

int report_normal_detected(struct pci_dev *dev, void *data)
{
	return report_error_detected(dev, pci_channel_io_normal, data);
}

int report_mmio_enabled(struct pci_dev *dev, void *data)
{
	auto *r = static_cast<struct recovery *>(data);
	device_lock(&dev->dev);
	const struct pci_error_handlers *err = handlers_of(dev);
	if (err && err->mmio_enabled)
		r->result = merge_result(r->result, err->mmio_enabled(dev));
	device_unlock(&dev->dev);
	return 0;
}

int report_slot_reset(struct pci_dev *dev, void *data)
{
	auto *r = static_cast<struct recovery *>(data);
	device_lock(&dev->dev);
	const struct pci_error_handlers *err = handlers_of(dev);
	if (err && err->slot_reset)
		r->result = merge_result(r->result, err->slot_reset(dev));
	device_unlock(&dev->dev);
	return 0;
}

int report_resume(struct pci_dev *dev, void *)
{
	device_lock(&dev->dev);
	const struct pci_error_handlers *err = handlers_of(dev);
	if (pci_dev_set_io_state(dev, pci_channel_io_normal) && err && err->resume)
		err->resume(dev);
	pci_uevent_ers(dev, static_cast<int>(PCI_ERS_RESULT_RECOVERED));
	device_unlock(&dev->dev);
	return 0;
}

// One debug site for every round's announcement.
void broadcast(struct pci_dev *bridge, const char *message)
{
	pci_dbg(bridge, "AER: broadcast %s message\n", message);
}

// Everything below bridge, or a device without a bus below it alone.
void pci_walk_bridge(struct pci_dev *bridge, int (*cb)(struct pci_dev *, void *), void *data)
{
	if (bridge->subordinate)
		pci_walk_bus(bridge->subordinate, cb, data);
	else
		cb(bridge, data);
}

} // namespace

extern "C" {

pci_ers_result_t pcie_do_recovery(struct pci_dev *dev, pci_channel_state_t state,
				  pci_ers_result_t (*reset_subordinates)(struct pci_dev *pdev))
{
	int type = pci_pcie_type(dev);
	struct pci_dev *bridge = dev;
	if (type != PCI_EXP_TYPE_ROOT_PORT && type != PCI_EXP_TYPE_DOWNSTREAM && type != PCI_EXP_TYPE_RC_EC)
		bridge = pci_upstream_bridge(dev);

	struct recovery r = {PCI_ERS_RESULT_CAN_RECOVER};
	broadcast(bridge, "error_detected");
	if (state == pci_channel_io_frozen) {
		pci_walk_bridge(bridge, report_frozen_detected, &r);
		if (reset_subordinates(bridge) != PCI_ERS_RESULT_RECOVERED) {
			pci_warn(bridge, "AER: subordinate device reset failed\n");
			goto failed;
		}
	} else {
		pci_walk_bridge(bridge, report_normal_detected, &r);
	}

	if (r.result == PCI_ERS_RESULT_CAN_RECOVER) {
		r.result = PCI_ERS_RESULT_RECOVERED;
		broadcast(bridge, "mmio_enabled");
		pci_walk_bridge(bridge, report_mmio_enabled, &r);
	}
	if (r.result == PCI_ERS_RESULT_NEED_RESET) {
		// The reset itself is the reporting service's part: the drivers
		// are only told it happened.
		r.result = PCI_ERS_RESULT_RECOVERED;
		broadcast(bridge, "slot_reset");
		pci_walk_bridge(bridge, report_slot_reset, &r);
	}
	if (r.result != PCI_ERS_RESULT_RECOVERED)
		goto failed;

	broadcast(bridge, "resume");
	pci_walk_bridge(bridge, report_resume, &r);
	{
		struct pci_host_bridge *host = pci_find_host_bridge(dev->bus);
		if (host->native_aer || pcie_ports_native)
			pcie_clear_device_status(dev);
	}
	pci_info(bridge, "AER: device recovery successful\n");
	return r.result;

failed:
	pci_uevent_ers(bridge, static_cast<int>(PCI_ERS_RESULT_DISCONNECT));
	pci_info(bridge, "AER: device recovery failed\n");
	return r.result;
}

void pci_rcec_init(struct pci_dev *dev)
{
	if (pci_pcie_type(dev) != PCI_EXP_TYPE_RC_EC)
		return;
	int rcec = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_RCEC);
	if (!rcec)
		return;
	auto *ea = static_cast<struct rcec_ea *>(kzalloc(sizeof(struct rcec_ea), GFP_KERNEL));
	if (!ea)
		return;
	pci_read_config_dword(dev, rcec + PCI_RCEC_RCIEP_BITMAP, &ea->bitmap);
	u32 hdr = 0;
	pci_read_config_dword(dev, rcec, &hdr);
	if (PCI_EXT_CAP_VER(hdr) < PCI_RCEC_BUSN_REG_VER) {
		ea->nextbusn = 0xff;
		ea->lastbusn = 0x00;
	} else {
		u32 busn = 0;
		pci_read_config_dword(dev, rcec + PCI_RCEC_BUSN, &busn);
		ea->nextbusn = static_cast<u8>(PCI_RCEC_BUSN_NEXT(busn));
		ea->lastbusn = static_cast<u8>(PCI_RCEC_BUSN_LAST(busn));
	}
	dev->rcec_ea = ea;
}

void pci_rcec_exit(struct pci_dev *dev)
{
	kfree(dev->rcec_ea);
	dev->rcec_ea = nullptr;
}

} // extern "C"
