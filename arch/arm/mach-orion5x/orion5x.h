// The Orion5x common set-up shared by the machines and the boards.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// The static mapping of the internal registers (orion5x_map_io).
#define ORION5X_REGS_VIRT_BASE 0xfec00000UL
#define ORION5X_REGS_PHYS_BASE 0xf1000000UL
#define ORION5X_BRIDGE_VIRT_BASE (ORION5X_REGS_VIRT_BASE + 0x20000)
#define ORION5X_SAR_VIRT (ORION5X_REGS_VIRT_BASE + 0x10010)

#define MV88F5281_DEV_ID 0x5281
#define MV88F5281_REV_D0 4
#define MV88F5182_DEV_ID 0x5182
#define MV88F5181_DEV_ID 0x5181
#define MV88F5181_REV_B1 3
#define MV88F6183_DEV_ID 0x6183

__BEGIN_DECLS
// The core "tclk" rate in Hz, known once the timer is set up.
extern int orion5x_tclk;
// The SoC's device id, revision and name.
void orion5x_id(u32 *dev, u32 *rev, const char **dev_name);
// The name of a device id and revision (the table behind orion5x_id).
const char *orion5x_id_name(u32 dev, u32 rev);
// The tclk rate of a device given its sample-at-reset straps.
int orion5x_tclk_of(u32 dev, u32 sar);
void orion5x_setup_wins(void);
// The root "tclk" clock at orion5x_tclk and the look-ups of its users.
void clk_init(void);
// The SoC's blocks at their fixed addresses.
void orion5x_spi_init(void);
void orion5x_i2c_init(void);
void orion5x_uart0_init(void);
void orion5x_uart1_init(void);
void orion5x_ehci0_init(void);
void orion5x_ehci1_init(void);
struct mv_sata_platform_data;
void orion5x_sata_init(struct mv_sata_platform_data *sata_data);
struct mv643xx_eth_platform_data;
void orion5x_eth_init(struct mv643xx_eth_platform_data *eth_data);
struct dsa_chip_data;
void orion5x_eth_switch_init(struct dsa_chip_data *d);
void orion5x_xor_init(void);
// The boards' pin functions, checked against the SoC variant.
void orion5x_mpp_conf(const unsigned int *mpp_list);
// The common first step of every board's set-up.
void orion5x_init(void);
// Power-off by reset, for boards whose power circuit turns off with it.
void ls_hgl_power_off(void);
// The Orion5x PCI hosts (controller 0 PCIe, 1 conventional PCI) for the
// boards' hw_pci records.
struct pci_dev;
struct pci_host_bridge;
struct pci_sys_data;
int orion5x_pci_sys_setup(int nr, struct pci_sys_data *sys);
int orion5x_pci_sys_scan_bus(int nr, struct pci_host_bridge *bridge);
// The PCIe interrupt for a device behind the PCIe link, else -1 (the
// board decides).
int orion5x_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
// Before the bring-up: the conventional bus left down; its probing kept
// to slots 0 and 1.
void orion5x_pci_disable(void);
void orion5x_pci_set_cardbus_mode(void);
// The PCIe block, its configuration window and the conventional bridge's
// registers, as mapped (tests point them at memory of their own).
extern void __iomem *orion5x_pcie_base;
extern void __iomem *orion5x_pcie_wa_base;
extern void __iomem *orion5x_pci_base;
// The configuration accessors: 0, 0x86 for a device that is not there
// (reads all ones) or 0x87 for a write size other than 1, 2 or 4.
struct pci_bus;
int pcie_rd_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
int pcie_rd_conf_wa(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
int pcie_wr_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
int orion5x_pci_rd_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
int orion5x_pci_wr_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
// The RD-88F5182 NAS board described by a device tree: its PCI slot.
void rd88f5182_pci_preinit(void);
int rd88f5182_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int rd88f5182_pci_init(void);
// ---- the boards' shared pieces (board-common.cpp) ----
// An MPP table entry: pin, function, whether the pin is also a GPIO in
// both directions, and the SoC variants it holds for (all by default).
#define ORION5X_MPP_5181 (1u << 14)
#define ORION5X_MPP_5182 (1u << 15)
#define ORION5X_MPP_5281 (1u << 16)
#define ORION5X_MPP_ALL (ORION5X_MPP_5181 | ORION5X_MPP_5182 | ORION5X_MPP_5281)
#define ORION5X_MPP(num, sel, io, variants) ((num) | (sel) << 8 | ((io) ? (1u << 12 | 1u << 13) : 0u) | (variants))
// Device-bus windows (target 1): the boot chip select and chip selects 0-2.
void orion5x_setup_dev_boot_win(u32 base, u32 size);
void orion5x_setup_dev0_win(u32 base, u32 size);
void orion5x_setup_dev1_win(u32 base, u32 size);
void orion5x_setup_dev2_win(u32 base, u32 size);
// A flash device over [base, base + size) with its board data (copied).
struct platform_device;
struct platform_device *orion5x_flash_device(const char *name, int id, u32 base, u32 size, const void *data,
					     size_t data_size);
// "leds-gpio" (with the hardware blinking) and "gpio-keys", id -1.
struct gpio_led;
struct gpio_keys_button;
void orion5x_leds(const struct gpio_led *leds, int n);
void orion5x_keys(const struct gpio_keys_button *buttons, int n);
// An RTC's interrupt line: requested as "rtc" and made an input; its
// interrupt, or 0 after the warning (none when null) with the line given
// back.
int orion5x_rtc_irq(unsigned int gpio, const char *failed);
// A PCI slot's interrupt line in a board's preinit: requested with the
// label, made a level-low interrupt input; false after the message (the
// request's or the trigger's, followed by the number) with the line given
// back.
bool orion5x_pci_irq_gpio(unsigned int pin, const char *label, const char *request_failed, const char *type_failed);
// The power microcontroller of the Buffalo boards on UART1: name is the
// board's (its messages'); false when it did not acknowledge.
bool orion5x_micon_power_off(const char *name);
// The QNAP boards' power-off: 'A' to the microcontroller on UART1.
void qnap_tsx09_power_off(void);
// The first MAC address line of the QNAP configuration partition, scanned
// in 1 KiB steps; it becomes the port's address.
struct mv643xx_eth_platform_data;
void qnap_tsx09_find_mac_addr(u32 mem_base, u32 size, struct mv643xx_eth_platform_data *eth);
int qnap_tsx09_parse_hex_nibble(char n);
extern const struct mtd_partition qnap_tsx09_partitions[6];

// The boards' PCI hooks: each initcall brings the host up on its own
// machine only.
int kurobox_pro_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int kurobox_pro_pci_init(void);
void db88f5281_pci_preinit(void);
int db88f5281_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int db88f5281_pci_init(void);
void tsp2_pci_preinit(void);
int tsp2_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int tsp2_pci_init(void);
void qnap_ts209_pci_preinit(void);
int qnap_ts209_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int qnap_ts209_pci_init(void);
int qnap_ts409_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int qnap_ts409_pci_init(void);
// The routers with a switch on the Ethernet port and a mini-PCI slot at
// device 7 whose interrupt is GPIO 4 (the WNR854T and the WRT350N v2):
// their multi-purpose pins and their PCI interrupts.
extern const unsigned int orion5x_router_mpp_modes[];
int orion5x_router_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int wrt350n_v2_pci_init(void);
int wnr854t_pci_init(void);
int rd88f5181l_ge_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int rd88f5181l_ge_pci_init(void);
int rd88f5181l_fxo_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
int rd88f5181l_fxo_pci_init(void);
int rd88f6183ap_ge_pci_init(void);
// The Orion-2 development board's 7-segment display ticker.
struct timer_list;
void db88f5281_7seg_event(struct timer_list *t);
int db88f5281_7seg_init(void);
// The TS-78xx FPGA's devices and its "ts78xx_fpga" attribute.
struct kobject;
struct kobj_attribute;
int ts78xx_fpga_load(void);
ssize_t ts78xx_fpga_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
ssize_t ts78xx_fpga_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t n);
// The boards' power-off hooks.
void mv2120_power_off(void);
void kurobox_pro_power_off(void);
void tsp2_power_off(void);
void net2big_power_off(void);
void net2big_sata_power_init(void);

// The Maxtor shared storage board: power-off through the reset lines.
void mss2_init(void);
void mss2_power_off(void);
__END_DECLS
