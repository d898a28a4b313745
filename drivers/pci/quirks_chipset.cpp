// Chipset behaviour and identity quirks: the system-wide limits drivers of
// old PC chipsets consult, arbitration and ordering registers firmware left
// wrong, SMBus and AC'97 functions board firmware hid, IDE and SATA
// controllers switched into one mode, proprietary card-reader functions
// turned off in favour of the standard one, and class codes corrected so
// that the right driver binds.
#include "quirks.h"

#include <asm/io.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>

extern "C" {

int pci_pci_problems;
EXPORT_SYMBOL(pci_pci_problems);
int isa_dma_bridge_buggy;
EXPORT_SYMBOL(isa_dma_bridge_buggy);
int asus_hides_smbus;

} // extern "C"

namespace {

void __iomem *asus_rcba_base;

void limit_pci_pci(struct pci_dev *dev, int bit)
{
	if (!(pci_pci_problems & bit)) {
		pci_info(dev, "Limiting direct PCI/PCI transfers\n");
		pci_pci_problems |= bit;
	}
}

void override_class(struct pci_dev *dev, u32 cls, const char *fmt)
{
	u32 old = dev->class_;
	dev->class_ = cls;
	pci_info(dev, fmt, old, dev->class_);
}

// Boards whose firmware hides the SMBus function.
struct asus_board {
	u16 subvendor, device;
	u16 subdevices[4];
};
constexpr asus_board asus_boards[] = {
	{0x1043, 0x1a30, {0x8025, 0x8070, 0x8088, 0x1626}},
	{0x1043, 0x2560, {0x80b1, 0x80b2, 0x8093}},
	{0x1043, 0x2530, {0x8030}},
	{0x1043, 0x255d, {0x8070}},
	{0x1043, 0x254c, {0x80c9}},
	{0x1043, 0x3580, {0x1751, 0x1821, 0x1897}},
	{0x1043, 0x3340, {0x184b, 0x186a}},
	{0x1043, 0x2570, {0x80f2}},
	{0x1043, 0x2590, {0x1882, 0x1977}},
	{0x103c, 0x3340, {0x088c, 0x0890}},
	{0x103c, 0x2570, {0x12bc, 0x12bd, 0x006a}},
	{0x103c, 0x2578, {0x12bf}},
	{0x144d, 0x3340, {0xc00c}},
	{0x0e11, 0x3340, {0x0058}},
	{0x0e11, 0x7123, {0xb16c}},
	{0x0e11, 0x24c2, {0x00b8, 0x00b9, 0x00ba}},
	{0x0e11, 0x1132, {0x001a}},
};

void set_legacy_ide(struct pci_dev *pdev, u8 prog)
{
	prog &= static_cast<u8>(~5);
	pdev->class_ &= ~5u;
	pci_write_config_byte(pdev, PCI_CLASS_PROG, prog);
}

constexpr char dwc_message[] = "PCI class overridden (%#08x -> %#08x) so dwc3 driver can claim this instead of xhci\n";

} // namespace

extern "C" {

void quirk_isa_dma_hangs(struct pci_dev *dev)
{
	if (!isa_dma_bridge_buggy) {
		isa_dma_bridge_buggy = 1;
		pci_info(dev, "Activating ISA DMA hang workarounds\n");
	}
}

void quirk_nopcipci(struct pci_dev *dev)
{
	if (!(pci_pci_problems & PCIPCI_FAIL)) {
		pci_info(dev, "Disabling direct PCI/PCI transfers\n");
		pci_pci_problems |= PCIPCI_FAIL;
	}
}

void quirk_triton(struct pci_dev *dev)
{
	limit_pci_pci(dev, PCIPCI_TRITON);
}

void quirk_natoma(struct pci_dev *dev)
{
	limit_pci_pci(dev, PCIPCI_NATOMA);
}

void quirk_viaetbf(struct pci_dev *dev)
{
	limit_pci_pci(dev, PCIPCI_VIAETBF);
}

void quirk_vsfx(struct pci_dev *dev)
{
	limit_pci_pci(dev, PCIPCI_VSFX);
}

void quirk_alimagik(struct pci_dev *dev)
{
	limit_pci_pci(dev, PCIPCI_ALIMAGIK);
}

void quirk_nopciamd(struct pci_dev *dev)
{
	u8 rev;
	pci_read_config_byte(dev, PCI_CLASS_REVISION, &rev);
	if (rev == 0x13) {
		pci_info(dev, "Chipset erratum: Disabling direct PCI/AGP transfers\n");
		pci_pci_problems |= PCIAGP_FAIL;
	}
}

void quirk_passive_release(struct pci_dev *dev)
{
	struct pci_dev *d = nullptr;
	while ((d = pci_get_device(0x8086, 0x7000, d)) != nullptr) {
		u8 dlc;
		pci_read_config_byte(d, 0x82, &dlc);
		if (!(dlc & 2)) {
			pci_info(d, "PIIX3: Enabling Passive Release\n");
			pci_write_config_byte(d, 0x82, dlc | 2);
		}
	}
	(void)dev;
}

void quirk_vialatency(struct pci_dev *dev)
{
	struct pci_dev *p = pci_get_device(0x1106, 0x0686, nullptr);
	if (p) {
		// Only these revisions of the 686B south bridge.
		if (p->revision < 0x40 || p->revision > 0x42)
			goto exit;
	} else {
		p = pci_get_device(0x1106, 0x8231, nullptr);
		if (!p)
			return;
		if (p->revision < 0x10 || p->revision > 0x12)
			goto exit;
	}
	{
		u8 busarb;
		pci_read_config_byte(dev, 0x76, &busarb);
		// Rotate master priority on every grant.
		busarb &= static_cast<u8>(~(1 << 5));
		busarb |= (1 << 4);
		pci_write_config_byte(dev, 0x76, busarb);
		pci_info(dev, "Applying VIA southbridge workaround\n");
	}
exit:
	pci_dev_put(p);
}

void quirk_via_cx700_pci_parking_caching(struct pci_dev *dev)
{
	// The first such function is the CX700's own bridge; a second one
	// means a bus behind it where parking and caching break transfers.
	struct pci_dev *p = pci_get_device(0x1106, 0x3104, nullptr);
	if (!p)
		return;
	struct pci_dev *second = pci_get_device(0x1106, 0x3104, p); // drops p
	if (!second)
		return;
	pci_dev_put(second);
	u8 b;
	if (pci_read_config_byte(dev, 0x76, &b) == 0 && (b & 0x40)) {
		pci_write_config_byte(dev, 0x76, b ^ 0x40);
		pci_info(dev, "Disabling VIA CX700 PCI parking\n");
	}
	if (pci_read_config_byte(dev, 0x72, &b) == 0 && b != 0) {
		pci_write_config_byte(dev, 0x72, 0x0);
		pci_write_config_byte(dev, 0x75, 0x1);
		pci_write_config_byte(dev, 0x77, 0x0);
		pci_info(dev, "Disabling VIA CX700 PCI caching\n");
	}
}

void quirk_mediagx_master(struct pci_dev *dev)
{
	u8 reg;
	pci_read_config_byte(dev, 0x41, &reg);
	if (reg & 2) {
		reg &= static_cast<u8>(~2);
		pci_info(dev, "Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x%02x)\n", reg);
		pci_write_config_byte(dev, 0x41, reg);
	}
}

void quirk_disable_pxb(struct pci_dev *pdev)
{
	if (pdev->revision != 0x04)
		return;
	u16 config;
	pci_read_config_word(pdev, 0x40, &config);
	if (config & (1 << 6)) {
		config &= static_cast<u16>(~(1 << 6));
		pci_write_config_word(pdev, 0x40, config);
		pci_info(pdev, "C0 revision 450NX. Disabling PCI restreaming\n");
	}
}

void quirk_amd_ordering(struct pci_dev *dev)
{
	u32 pcic;
	pci_read_config_dword(dev, 0x4c, &pcic);
	if ((pcic & 6) != 6) {
		pcic |= 6;
		pci_warn(dev, "BIOS failed to enable PCI standards compliance; fixing this error\n");
		pci_write_config_dword(dev, 0x4c, pcic);
		pci_read_config_dword(dev, 0x84, &pcic);
		pcic |= (1u << 23);
		pci_write_config_dword(dev, 0x84, pcic);
	}
}

void quirk_vt82c598_id(struct pci_dev *dev)
{
	pci_write_config_byte(dev, 0xfc, 0);
	pci_read_config_word(dev, PCI_DEVICE_ID, &dev->device);
}

void quirk_sis_96x_smbus(struct pci_dev *dev)
{
	u8 val = 0;
	pci_read_config_byte(dev, 0x77, &val);
	if (val & 0x10) {
		pci_info(dev, "Enabling SiS 96x SMBus\n");
		pci_write_config_byte(dev, 0x77, val & ~0x10);
	}
}

void quirk_sis_503(struct pci_dev *dev)
{
	// The LPC bridge shows its true ID with bit 6 of 0x40 set.
	u8 reg;
	pci_read_config_byte(dev, 0x40, &reg);
	pci_write_config_byte(dev, 0x40, reg | (1 << 6));
	u16 devid;
	pci_read_config_word(dev, PCI_DEVICE_ID, &devid);
	if (((devid & 0xfff0) != 0x0960) && (devid != 0x0018)) {
		pci_write_config_byte(dev, 0x40, reg);
		return;
	}
	dev->device = devid;
	quirk_sis_96x_smbus(dev);
}

void quirk_unhide_mch_dev6(struct pci_dev *dev)
{
	u8 reg;
	if (pci_read_config_byte(dev, 0xf4, &reg) == 0 && !(reg & 0x02)) {
		pci_info(dev, "Enabling MCH 'Overflow' Device\n");
		pci_write_config_byte(dev, 0xf4, reg | 0x02);
	}
}

void quirk_tigerpoint_bm_sts(struct pci_dev *dev)
{
	u32 pmbase;
	pci_read_config_dword(dev, 0x40, &pmbase);
	pmbase &= 0xff80;
	void __iomem *port = ioport_map(pmbase, 2);
	u16 pm1a = readw_relaxed(port);
	if (pm1a & 0x10) {
		pci_info(dev, "[Firmware Bug]: TigerPoint LPC.BM_STS cleared\n");
		writew_relaxed(0x10, port);
	}
	ioport_unmap(port);
}

void asus_hides_smbus_hostbridge(struct pci_dev *dev)
{
	for (const asus_board &b : asus_boards) {
		if (b.subvendor != dev->subsystem_vendor || b.device != dev->device)
			continue;
		for (u16 sub : b.subdevices) {
			if (sub && sub == dev->subsystem_device) {
				asus_hides_smbus = 1;
				return;
			}
		}
	}
}

void asus_hides_smbus_lpc(struct pci_dev *dev)
{
	if (!asus_hides_smbus)
		return;
	u16 val;
	pci_read_config_word(dev, 0xf2, &val);
	if (val & 0x8) {
		pci_write_config_word(dev, 0xf2, val & ~0x8);
		pci_read_config_word(dev, 0xf2, &val);
		if (val & 0x8)
			pci_info(dev, "i801 SMBus device continues to play 'hide and seek'! 0x%x\n", val);
		else
			pci_info(dev, "Enabled i801 SMBus device\n");
	}
}

void asus_hides_smbus_lpc_ich6_suspend(struct pci_dev *dev)
{
	if (!asus_hides_smbus)
		return;
	WARN_ON(asus_rcba_base);
	u32 rcba;
	pci_read_config_dword(dev, 0xf0, &rcba);
	asus_rcba_base = ioremap(rcba & 0xffffc000, 0x4000);
}

void asus_hides_smbus_lpc_ich6_resume_early(struct pci_dev *)
{
	if (!asus_hides_smbus || !asus_rcba_base)
		return;
	u8 __iomem *fd = static_cast<u8 __iomem *>(asus_rcba_base) + 0x3418;
	writel_relaxed(readl_relaxed(fd) & ~0x8u, fd);
}

void asus_hides_smbus_lpc_ich6_resume(struct pci_dev *dev)
{
	if (!asus_hides_smbus || !asus_rcba_base)
		return;
	iounmap(asus_rcba_base);
	asus_rcba_base = nullptr;
	pci_info(dev, "Enabled ICH6/i801 SMBus device\n");
}

void asus_hides_smbus_lpc_ich6(struct pci_dev *dev)
{
	asus_hides_smbus_lpc_ich6_suspend(dev);
	asus_hides_smbus_lpc_ich6_resume_early(dev);
	asus_hides_smbus_lpc_ich6_resume(dev);
}

void asus_hides_ac97_lpc(struct pci_dev *dev)
{
	if (dev->subsystem_vendor != 0x1043 || dev->device != 0x3227)
		return;
	u8 val;
	pci_read_config_byte(dev, 0x50, &val);
	if (val & 0xc0) {
		pci_write_config_byte(dev, 0x50, val & ~0xc0);
		pci_read_config_byte(dev, 0x50, &val);
		if (val & 0xc0)
			pci_info(dev, "Onboard AC97/MC97 devices continue to play 'hide and seek'! 0x%x\n", val);
		else
			pci_info(dev, "Enabled onboard AC97/MC97 devices\n");
	}
}

void quirk_amd_ide_mode(struct pci_dev *pdev)
{
	u8 subclass;
	pci_read_config_byte(pdev, PCI_CLASS_DEVICE, &subclass);
	if (subclass != 0x01)
		return;
	u8 tmp;
	pci_read_config_byte(pdev, 0x40, &tmp);
	pci_write_config_byte(pdev, 0x40, tmp | 1);
	pci_write_config_byte(pdev, PCI_CLASS_PROG, 0x01);
	pci_write_config_byte(pdev, PCI_CLASS_DEVICE, 0x06);
	pci_write_config_byte(pdev, 0x40, tmp);
	pdev->class_ = 0x010601;
	pci_info(pdev, "set SATA to AHCI mode\n");
}

void quirk_svwks_csb5ide(struct pci_dev *pdev)
{
	u8 prog;
	pci_read_config_byte(pdev, PCI_CLASS_PROG, &prog);
	if (prog & 5)
		set_legacy_ide(pdev, prog);
}

void quirk_ide_samemode(struct pci_dev *pdev)
{
	u8 prog;
	pci_read_config_byte(pdev, PCI_CLASS_PROG, &prog);
	if (((prog & 1) && !(prog & 4)) || ((prog & 4) && !(prog & 1))) {
		pci_info(pdev, "IDE mode mismatch; forcing legacy mode\n");
		set_legacy_ide(pdev, prog);
	}
}

void quirk_jmicron_ata(struct pci_dev *pdev)
{
	if (PCI_FUNC(pdev->devfn))
		return;
	u32 conf1, conf5;
	pci_read_config_dword(pdev, 0x40, &conf1);
	pci_read_config_dword(pdev, 0x80, &conf5);
	conf1 &= ~0x00cff302u;
	conf5 &= ~(1u << 24);
	switch (pdev->device) {
	case 0x2360:
	case 0x2362:
	case 0x2364:
		conf1 |= 0x0002a100;
		break;
	case 0x2365:
	case 0x2366:
		conf5 |= (1u << 24);
		[[fallthrough]];
	case 0x2361:
	case 0x2363:
	case 0x2369:
		conf1 |= 0x00c2a1b3;
		break;
	case 0x2368:
		conf1 |= 0x00c00000;
		break;
	default:
		break;
	}
	pci_write_config_dword(pdev, 0x40, conf1);
	pci_write_config_dword(pdev, 0x80, conf5);
	// The layout may have changed the functions shown and the class.
	u8 hdr;
	pci_read_config_byte(pdev, PCI_HEADER_TYPE, &hdr);
	pdev->hdr_type = hdr & 0x7f;
	pdev->multifunction = !!(hdr & 0x80);
	u32 cls;
	pci_read_config_dword(pdev, PCI_CLASS_REVISION, &cls);
	pdev->class_ = cls >> 8;
}

void ricoh_mmc_fixup_rl5c476(struct pci_dev *dev)
{
	if (PCI_FUNC(dev->devfn))
		return;
	u8 disable;
	pci_read_config_byte(dev, 0xb7, &disable);
	if (disable & 0x02)
		return;
	u8 write_enable, write_target;
	pci_read_config_byte(dev, 0x8e, &write_enable);
	pci_write_config_byte(dev, 0x8e, 0xaa);
	pci_read_config_byte(dev, 0x8d, &write_target);
	pci_write_config_byte(dev, 0x8d, 0xb7);
	pci_write_config_byte(dev, 0xb7, disable | 0x02);
	pci_write_config_byte(dev, 0x8e, write_enable);
	pci_write_config_byte(dev, 0x8d, write_target);
	pci_notice(dev, "proprietary Ricoh MMC controller disabled (via CardBus function)\n");
	pci_notice(dev, "MMC cards are now supported by standard SDHCI controller\n");
}

void ricoh_mmc_fixup_r5c832(struct pci_dev *dev)
{
	if (PCI_FUNC(dev->devfn))
		return;
	if (dev->device == 0xe822 || dev->device == 0xe823) {
		// SD base clock down to 50 MHz.
		pci_write_config_byte(dev, 0xf9, 0xfc);
		pci_write_config_byte(dev, 0x150, 0x10);
		pci_write_config_byte(dev, 0xf9, 0x00);
		pci_write_config_byte(dev, 0xfc, 0x01);
		pci_write_config_byte(dev, 0xe1, 0x32);
		pci_write_config_byte(dev, 0xfc, 0x00);
		pci_notice(dev, "MMC controller base frequency changed to 50Mhz.\n");
	}
	u8 disable;
	pci_read_config_byte(dev, 0xcb, &disable);
	if (disable & 0x02)
		return;
	u8 write_enable;
	pci_read_config_byte(dev, 0xca, &write_enable);
	pci_write_config_byte(dev, 0xca, 0x57);
	pci_write_config_byte(dev, 0xcb, disable | 0x02);
	pci_write_config_byte(dev, 0xca, write_enable);
	pci_notice(dev, "proprietary Ricoh MMC controller disabled (via FireWire function)\n");
	pci_notice(dev, "MMC cards are now supported by standard SDHCI controller\n");
}

void quirk_eisa_bridge(struct pci_dev *dev)
{
	dev->class_ = 0x060200;
}

void fixup_rev1_53c810(struct pci_dev *dev)
{
	if (!dev->class_)
		override_class(dev, 0x010000, "NCR 53c810 rev 1 PCI class overridden (%#08x -> %#08x)\n");
}

void fixup_ti816x_class(struct pci_dev *dev)
{
	override_class(dev, 0x040000, "PCI class overridden (%#08x -> %#08x)\n");
}

void quirk_tw686x_class(struct pci_dev *pdev)
{
	override_class(pdev, 0x048001, "TW686x PCI class overridden (%#08x -> %#08x)\n");
}

void apex_pci_fixup_class(struct pci_dev *pdev)
{
	pdev->class_ |= 0x088000;
}

void quirk_amd_dwc_class(struct pci_dev *pdev)
{
	if (pdev->class_ != 0x0c03fe)
		override_class(pdev, 0x0c03fe, dwc_message);
}

void quirk_synopsys_haps(struct pci_dev *pdev)
{
	switch (pdev->device) {
	case 0xabcd:
	case 0xabce:
	case 0xabcf:
		override_class(pdev, 0x0c03fe, dwc_message);
		break;
	default:
		break;
	}
}

void quirk_netmos(struct pci_dev *dev)
{
	unsigned num_parallel = (dev->subsystem_device & 0xf0) >> 4;
	unsigned num_serial = dev->subsystem_device & 0xf;
	switch (dev->device) {
	case 0x9835:
		// A serial-only card sold with this subsystem.
		if (dev->subsystem_vendor == 0x1014 && dev->subsystem_device == 0x0299)
			return;
		[[fallthrough]];
	case 0x9735:
	case 0x9745:
	case 0x9845:
	case 0x9855:
		if (num_parallel) {
			pci_info(dev,
				 "Netmos %04x (%u parallel, %u serial); changing class SERIAL to OTHER (use "
				 "parport_serial)\n",
				 dev->device, num_parallel, num_serial);
			dev->class_ = (0x078000) | (dev->class_ & 0xff);
		}
		break;
	default:
		break;
	}
}

} // extern "C"
