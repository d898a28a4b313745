// The Technologic Systems TS-78xx (machine 1652): two SATA ports, and an
// FPGA whose identification word tells which devices it carries (an RTC,
// NAND and a random-number generator).  The FPGA can be reloaded while the
// system runs: "ts78xx_fpga" under /sys/firmware takes it offline (its
// devices removed) and online again, and refuses everything once the FPGA
// has changed under the system.
#include "orion5x.h"

#include <asm/io.h>
#include <asm/mach-hooks.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/kobject.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_data/orion.h>
#include <ovrin/platform_data/timeriomem-rng.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

constexpr unsigned long FPGA_REGS_VIRT = 0xff900000;
constexpr u32 FPGA_MAGIC = 0xb480;
constexpr phys_addr_t FPGA_PHYS = 0xe8000000;

constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0x80};
constinit struct mv_sata_platform_data sata_data = {.n_ports = 2};

#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 0, ORION5X_MPP_ALL),
	M(1, 0, 1, ORION5X_MPP_ALL),
	M(2, 0, 1, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),
	M(4, 0, 1, ORION5X_MPP_ALL),
	M(5, 0, 1, ORION5X_MPP_ALL),
	M(6, 0, 1, ORION5X_MPP_ALL),
	M(7, 0, 1, ORION5X_MPP_ALL),
	M(8, 0, 0, ORION5X_MPP_ALL),
	M(9, 0, 0, ORION5X_MPP_ALL),
	M(10, 0, 0, ORION5X_MPP_ALL),
	M(11, 0, 0, ORION5X_MPP_ALL),
	M(12, 0, 0, ORION5X_MPP_ALL),
	M(13, 0, 0, ORION5X_MPP_ALL),
	M(14, 0, 0, ORION5X_MPP_ALL),
	M(15, 0, 0, ORION5X_MPP_ALL),
	M(16, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(17, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(18, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(19, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	0,
};
#undef M

// The NAND chip behind the FPGA: its partitions, each after the last.
constinit const struct mtd_partition nand_parts[] = {
	{.name = "mbr", .size = 128 * 1024, .offset = 0, .mask_flags = MTD_WRITEABLE},
	{.name = "kernel", .size = 4 * 1024 * 1024, .offset = MTDPART_OFS_APPEND},
	{.name = "initrd", .size = 4 * 1024 * 1024, .offset = MTDPART_OFS_APPEND},
	{.name = "rootfs", .size = MTDPART_SIZ_FULL, .offset = MTDPART_OFS_APPEND},
};
constinit const struct platform_nand_data nand_data = {
	.nr_chips = 1, .chip_delay = 15, .bbt_in_flash = 1, .parts = nand_parts, .nr_parts = ARRAY_SIZE(nand_parts)};
constinit const struct timeriomem_rng_data rng_data = {.period = 1000000};

// One device the FPGA may carry.
struct fpga_device {
	const char *name; // the platform device's
	const char *what; // in the load failure's message
	struct resource res[2];
	unsigned int num_res;
	const void *data;
	size_t data_size;
	bool supported;
	struct platform_device *pdev;
};

constinit fpga_device devices[] = {
	{.name = "rtc-m48t86",
	 .what = "RTC",
	 .res = {{.start = FPGA_PHYS + 0x808, .end = FPGA_PHYS + 0x808, .flags = IORES_TYPE_MEM},
		 {.start = FPGA_PHYS + 0x80c, .end = FPGA_PHYS + 0x80c, .flags = IORES_TYPE_MEM}},
	 .num_res = 2},
	{.name = "gen_nand",
	 .what = "NAND",
	 .res = {{.start = FPGA_PHYS + 0x804, .end = FPGA_PHYS + 0x807, .flags = IORES_TYPE_MEM}},
	 .num_res = 1,
	 .data = &nand_data,
	 .data_size = sizeof nand_data},
	{.name = "timeriomem_rng",
	 .what = "RNG",
	 .res = {{.start = FPGA_PHYS + 0x044, .end = FPGA_PHYS + 0x047, .flags = IORES_TYPE_MEM}},
	 .num_res = 1,
	 .data = &rng_data,
	 .data_size = sizeof rng_data},
};

// The identification word read at set-up, and the state: online (1),
// offline (0) or borked (-1, the FPGA changed under the system).
constinit u32 fpga_id;
constinit int fpga_state = 1;

u32 read_id()
{
	return readl_relaxed(reinterpret_cast<volatile void __iomem *>(FPGA_REGS_VIRT));
}

void fpga_devices_supported()
{
	u32 magic = fpga_id >> 8, rev = fpga_id & 0xff;
	bool known = magic == FPGA_MAGIC;
	if (known && (rev < 1 || rev > 9))
		pr_warn("ts78xx_setup: unrecognised FPGA revision 0x%.2x\n", rev);
	for (fpga_device &d : devices)
		d.supported = known;
}

void fpga_unload_devices()
{
	for (fpga_device &d : devices) {
		if (d.pdev) {
			platform_device_unregister(d.pdev);
			d.pdev = nullptr;
		}
	}
}

// The devices removed, unless the FPGA is no longer the one they were
// found on.
int fpga_unload()
{
	u32 id = read_id();
	if (id != fpga_id) {
		pr_err("ts78xx_setup: FPGA magic/rev mismatch\n"
		       "TS-78xx FPGA: was 0x%.6x/%.2x but now 0x%.6x/%.2x\n",
		       fpga_id >> 8, fpga_id & 0xff, id >> 8, id & 0xff);
		fpga_state = -1;
		return -EBUSY;
	}
	fpga_unload_devices();
	return 0;
}

struct kobj_attribute fpga_attr;

} // namespace

extern "C" {

int ts78xx_fpga_load(void)
{
	bool failed = false;
	for (fpga_device &d : devices) {
		if (!d.supported || d.pdev)
			continue;
		struct platform_device_info info = {};
		info.name = d.name;
		info.id = -1;
		info.res = d.res;
		info.num_res = d.num_res;
		info.data = d.data;
		info.size_data = d.data_size;
		struct platform_device *pdev = platform_device_register_full(&info);
		if (IS_ERR(pdev)) {
			pr_info("ts78xx_setup: %s could not be registered: %ld\n", d.what, PTR_ERR(pdev));
			d.supported = false;
			failed = true;
			continue;
		}
		d.pdev = pdev;
	}
	if (failed) {
		fpga_state = -1;
		return -EBUSY;
	}
	return 0;
}

ssize_t ts78xx_fpga_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	if (fpga_state < 0)
		return sprintf(buf, "borked\n");
	return sprintf(buf, "%s\n", fpga_state ? "online" : "offline");
}

ssize_t ts78xx_fpga_store(struct kobject *, struct kobj_attribute *, const char *buf, size_t n)
{
	if (fpga_state < 0) {
		pr_err("ts78xx_setup: FPGA borked, you must powercycle ASAP\n");
		return -EBUSY;
	}
	int value;
	if (n >= 6 && !strncmp(buf, "online", 6))
		value = 1;
	else if (n >= 7 && !strncmp(buf, "offline", 7))
		value = 0;
	else
		return -EINVAL;
	if (value == fpga_state)
		return ssize_t(n);
	int ret = value ? ts78xx_fpga_load() : fpga_unload();
	if (ret)
		return ret;
	fpga_state = value;
	return ssize_t(n);
}

void __init ts78xx_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(mpp_modes);

	orion5x_ehci0_init();
	orion5x_ehci1_init();
	orion5x_eth_init(&eth_data);
	orion5x_sata_init(&sata_data);
	orion5x_uart0_init();
	orion5x_uart1_init();
	orion5x_xor_init();

	fpga_id = read_id();
	pr_info("ts78xx_setup: FPGA magic=0x%.6x, rev=0x%.2x\n", fpga_id >> 8, fpga_id & 0xff);
	fpga_devices_supported();
	ts78xx_fpga_load();

	fpga_attr.attr.name = "ts78xx_fpga";
	fpga_attr.attr.mode = 0644;
	fpga_attr.show = ts78xx_fpga_show;
	fpga_attr.store = ts78xx_fpga_store;
	int ret = sysfs_create_file(firmware_kobj, &fpga_attr.attr);
	if (ret)
		pr_err("ts78xx_setup: sysfs_create_file failed: %d\n", ret);
}

} // extern "C"
