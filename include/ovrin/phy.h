// Ethernet PHYs: the interface modes (how a MAC is wired to its PHY,
// named in a node's "phy-mode" or "phy-connection-type" and numbered by
// the index of the name in phy_mode_names), the PHY device and driver
// objects, link-mode masks, register access, the state machine, and
// attaching a PHY to its network device.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/bitmap.h>
#include <ovrin/ethtool.h>
#include <ovrin/interrupt.h>
#include <ovrin/leds.h>
#include <ovrin/mdio.h>
#include <ovrin/mutex.h>
#include <ovrin/refcount.h>
#include <ovrin/workqueue.h>

typedef enum {
	PHY_INTERFACE_MODE_NA,
	PHY_INTERFACE_MODE_INTERNAL,
	PHY_INTERFACE_MODE_MII,
	PHY_INTERFACE_MODE_GMII,
	PHY_INTERFACE_MODE_SGMII,
	PHY_INTERFACE_MODE_TBI,
	PHY_INTERFACE_MODE_REVMII,
	PHY_INTERFACE_MODE_RMII,
	PHY_INTERFACE_MODE_RGMII,
	PHY_INTERFACE_MODE_RGMII_ID,
	PHY_INTERFACE_MODE_RGMII_RXID,
	PHY_INTERFACE_MODE_RGMII_TXID,
	PHY_INTERFACE_MODE_RTBI,
	PHY_INTERFACE_MODE_SMII,
	PHY_INTERFACE_MODE_XGMII,
	PHY_INTERFACE_MODE_XLGMII,
	PHY_INTERFACE_MODE_MOCA,
	PHY_INTERFACE_MODE_QSGMII,
	PHY_INTERFACE_MODE_TRGMII,
	PHY_INTERFACE_MODE_1000BASEX,
	PHY_INTERFACE_MODE_2500BASEX,
	PHY_INTERFACE_MODE_RXAUI,
	PHY_INTERFACE_MODE_XAUI,
	PHY_INTERFACE_MODE_10GBASER,
	PHY_INTERFACE_MODE_USXGMII,
	PHY_INTERFACE_MODE_10GKR,
	PHY_INTERFACE_MODE_MAX,
} phy_interface_t;

inline constexpr const char *phy_mode_names[PHY_INTERFACE_MODE_MAX] = {
	"",	    "internal",	  "mii",	"gmii",	 "sgmii", "tbi",       "rev-mii", "rmii",	"rgmii",
	"rgmii-id", "rgmii-rxid", "rgmii-txid", "rtbi",	 "smii",  "xgmii",     "xlgmii",  "moca",	"qsgmii",
	"trgmii",   "1000base-x", "2500base-x", "rxaui", "xaui",  "10gbase-r", "usxgmii", "10gbase-kr",
};

// The name of a mode, "unknown" for a value outside the table.
inline const char *phy_modes(phy_interface_t interface)
{
	return interface >= PHY_INTERFACE_MODE_NA && interface < PHY_INTERFACE_MODE_MAX ? phy_mode_names[interface]
											: "unknown";
}

// ---------------------------------------------------------------------------
// Clause-22 registers and bits.

#define MII_BMCR 0x00
#define MII_BMSR 0x01
#define MII_PHYSID1 0x02
#define MII_PHYSID2 0x03
#define MII_ADVERTISE 0x04
#define MII_LPA 0x05
#define MII_CTRL1000 0x09
#define MII_STAT1000 0x0a
#define MII_MMD_CTRL 0x0d
#define MII_MMD_DATA 0x0e
#define MII_ESTATUS 0x0f

#define BMCR_SPEED1000 0x0040
#define BMCR_FULLDPLX 0x0100
#define BMCR_ANRESTART 0x0200
#define BMCR_ISOLATE 0x0400
#define BMCR_PDOWN 0x0800
#define BMCR_ANENABLE 0x1000
#define BMCR_SPEED100 0x2000
#define BMCR_LOOPBACK 0x4000
#define BMCR_RESET 0x8000

#define BMSR_LSTATUS 0x0004
#define BMSR_ANEGCAPABLE 0x0008
#define BMSR_ANEGCOMPLETE 0x0020
#define BMSR_ESTATEN 0x0100
#define BMSR_10HALF 0x0800
#define BMSR_10FULL 0x1000
#define BMSR_100HALF 0x2000
#define BMSR_100FULL 0x4000

#define ADVERTISE_10HALF 0x0020
#define ADVERTISE_10FULL 0x0040
#define ADVERTISE_100HALF 0x0080
#define ADVERTISE_100FULL 0x0100
#define ADVERTISE_100BASE4 0x0200
#define ADVERTISE_PAUSE_CAP 0x0400
#define ADVERTISE_PAUSE_ASYM 0x0800
#define ADVERTISE_ALL 0x01e0
#define LPA_LPACK 0x4000
#define LPA_PAUSE_CAP 0x0400
#define LPA_PAUSE_ASYM 0x0800

#define ADVERTISE_1000XFULL 0x0020
#define ADVERTISE_1000XHALF 0x0040
#define ADVERTISE_1000XPAUSE 0x0080
#define ADVERTISE_1000XPSE_ASYM 0x0100

#define ADVERTISE_1000HALF 0x0100
#define ADVERTISE_1000FULL 0x0200
#define CTL1000_PREFER_MASTER 0x0400
#define CTL1000_AS_MASTER 0x0800
#define CTL1000_ENABLE_MASTER 0x1000

#define LPA_1000HALF 0x0400
#define LPA_1000FULL 0x0800
#define LPA_1000MSRES 0x4000
#define LPA_1000MSFAIL 0x8000

#define ESTATUS_1000_THALF 0x1000
#define ESTATUS_1000_TFULL 0x2000
#define ESTATUS_1000_XFULL 0x8000

#define MII_MMD_CTRL_NOINCR 0x4000

#define SPEED_UNKNOWN -1
#define DUPLEX_HALF 0x00
#define DUPLEX_FULL 0x01
#define DUPLEX_UNKNOWN 0xff
#define AUTONEG_DISABLE 0x00
#define AUTONEG_ENABLE 0x01
#define PORT_TP 0x00
#define PORT_MII 0x02
#define PORT_BNC 0x04
#define XCVR_INTERNAL 0x00
#define XCVR_EXTERNAL 0x01

#define MASTER_SLAVE_CFG_UNSUPPORTED 0
#define MASTER_SLAVE_CFG_UNKNOWN 1
#define MASTER_SLAVE_CFG_MASTER_PREFERRED 2
#define MASTER_SLAVE_CFG_SLAVE_PREFERRED 3
#define MASTER_SLAVE_CFG_MASTER_FORCE 4
#define MASTER_SLAVE_CFG_SLAVE_FORCE 5
#define MASTER_SLAVE_STATE_UNSUPPORTED 0
#define MASTER_SLAVE_STATE_UNKNOWN 1
#define MASTER_SLAVE_STATE_MASTER 2
#define MASTER_SLAVE_STATE_SLAVE 3
#define MASTER_SLAVE_STATE_ERR 4

#define MDIO_MMD_PMAPMD 1
#define MDIO_MMD_PCS 3
#define MDIO_MMD_AN 7
// mmds_present bits.
#define MDIO_DEVS_PMAPMD (1u << MDIO_MMD_PMAPMD)
#define MDIO_DEVS_AN (1u << MDIO_MMD_AN)
#define MDIO_AN_EEE_ADV 60
#define MDIO_AN_EEE_LPABLE 61
#define MDIO_CTRL1 0
#define MDIO_PCS_CTRL1_CLKSTOP_EN 0x0400
#define MDIO_PCS_EEE_ABLE 20
#define MDIO_PCS_EEE_WK_ERR 22

// Clause-45 registers of the PMA/PMD and auto-negotiation MMDs.
#define MDIO_STAT1 1
#define MDIO_CTRL2 7
#define MDIO_STAT2 8
#define MDIO_PMA_EXTABLE 11
#define MDIO_PMA_NG_EXTABLE 21
#define MDIO_PMA_10GBT_SWAPPOL 130
#define MDIO_AN_ADVERTISE 16
#define MDIO_AN_LPA 19
#define MDIO_AN_10GBT_CTRL 32
#define MDIO_AN_10GBT_STAT 33
// PMA/PMD control 1: the speed selection bits and their patterns.
#define MDIO_CTRL1_SPEEDSELEXT 0x2040
#define MDIO_CTRL1_SPEEDSEL 0x207c
#define MDIO_PMA_CTRL1_SPEED1000 0x0040
#define MDIO_PMA_CTRL1_SPEED100 0x2000
#define MDIO_CTRL1_SPEED2_5G 0x2058
#define MDIO_CTRL1_SPEED5G 0x205c
#define MDIO_CTRL1_SPEED10G 0x2040
// PMA/PMD control 2: the PMA/PMD type.
#define MDIO_PMA_CTRL2_TYPE 0x003f
#define MDIO_PMA_CTRL2_10BT 0x000f
#define MDIO_PMA_CTRL2_100BTX 0x000e
#define MDIO_PMA_CTRL2_1000BT 0x000c
#define MDIO_PMA_CTRL2_2_5GBT 0x0030
#define MDIO_PMA_CTRL2_5GBT 0x0031
#define MDIO_PMA_CTRL2_10GBT 0x0009
// Status 1 of either MMD; auto-negotiation control 1.
#define MDIO_STAT1_LSTATUS 0x0004
#define MDIO_AN_STAT1_LPABLE 0x0001
#define MDIO_AN_STAT1_ABLE 0x0008
#define MDIO_AN_STAT1_COMPLETE 0x0020
#define MDIO_AN_CTRL1_ENABLE 0x1000
#define MDIO_AN_CTRL1_RESTART 0x0200
// PMA/PMD status 2 and the extended ability registers.
#define MDIO_PMA_STAT2_EXTABLE 0x0200
#define MDIO_PMA_STAT2_10GBSR 0x0080
#define MDIO_PMA_STAT2_10GBLR 0x0040
#define MDIO_PMA_STAT2_10GBER 0x0020
#define MDIO_PMA_EXTABLE_NBT 0x4000
#define MDIO_PMA_EXTABLE_10BT 0x0100
#define MDIO_PMA_EXTABLE_100BTX 0x0080
#define MDIO_PMA_EXTABLE_1000BKX 0x0040
#define MDIO_PMA_EXTABLE_1000BT 0x0020
#define MDIO_PMA_EXTABLE_10GBKR 0x0010
#define MDIO_PMA_EXTABLE_10GBKX4 0x0008
#define MDIO_PMA_EXTABLE_10GBT 0x0004
#define MDIO_PMA_EXTABLE_10GBLRM 0x0002
#define MDIO_PMA_NG_EXTABLE_2_5GBT 0x0001
#define MDIO_PMA_NG_EXTABLE_5GBT 0x0002
// 10GBASE-T pair swap and polarity: pairs A/B and C/D not swapped.
#define MDIO_PMA_10GBT_SWAPPOL_ABNX 0x0001
#define MDIO_PMA_10GBT_SWAPPOL_CDNX 0x0002
// The advertisement bits of MMD 7 registers 16 and 32 a configuration owns.
#define MDIO_AN_ADV_MASK 0x0fe0
#define MDIO_AN_10GBT_CTRL_ADV_MASK 0x1180

// mdix and mdix_ctrl.
#define ETH_TP_MDI_INVALID 0x00
#define ETH_TP_MDI 0x01
#define ETH_TP_MDI_X 0x02

#define PHY_POLL -1
#define PHY_IGNORE_INTERRUPT -2
#define PHY_STATE_TIME 250 // ticks between polls

#define PHY_ID_MATCH_EXACT(id) .phy_id = (id), .phy_id_mask = 0xffffffffu
#define PHY_ANY_ID "MATCH ANY PHY"
#define PHY_ANY_UID 0xffffffffu

// phy_driver.flags
#define PHY_IS_INTERNAL 0x00000001
#define PHY_RST_AFTER_CLK_EN 0x00000002
#define PHY_POLL_CABLE_TEST 0x00000004

// ---------------------------------------------------------------------------
// Link-mode masks.

#define __ETHTOOL_DECLARE_LINK_MODE_MASK(name) unsigned long name[BITS_TO_LONGS(__ETHTOOL_LINK_MODE_MASK_NBITS)]

inline void linkmode_zero(unsigned long *dst)
{
	bitmap_zero(dst, __ETHTOOL_LINK_MODE_MASK_NBITS);
}
inline void linkmode_copy(unsigned long *dst, const unsigned long *src)
{
	bitmap_copy(dst, src, __ETHTOOL_LINK_MODE_MASK_NBITS);
}
inline void linkmode_and(unsigned long *dst, const unsigned long *a, const unsigned long *b)
{
	bitmap_and(dst, a, b, __ETHTOOL_LINK_MODE_MASK_NBITS);
}
inline void linkmode_or(unsigned long *dst, const unsigned long *a, const unsigned long *b)
{
	bitmap_or(dst, a, b, __ETHTOOL_LINK_MODE_MASK_NBITS);
}
inline bool linkmode_empty(const unsigned long *src)
{
	return bitmap_empty(src, __ETHTOOL_LINK_MODE_MASK_NBITS);
}
inline bool linkmode_equal(const unsigned long *a, const unsigned long *b)
{
	return bitmap_equal(a, b, __ETHTOOL_LINK_MODE_MASK_NBITS);
}
inline bool linkmode_intersects(const unsigned long *a, const unsigned long *b)
{
	return bitmap_intersects(a, b, __ETHTOOL_LINK_MODE_MASK_NBITS);
}
inline void linkmode_set_bit(int nr, unsigned long *addr)
{
	__set_bit(unsigned(nr), addr);
}
inline void linkmode_clear_bit(int nr, unsigned long *addr)
{
	__clear_bit(unsigned(nr), addr);
}
inline void linkmode_mod_bit(int nr, unsigned long *addr, int set)
{
	if (set)
		linkmode_set_bit(nr, addr);
	else
		linkmode_clear_bit(nr, addr);
}
inline int linkmode_test_bit(int nr, const unsigned long *addr)
{
	return test_bit(unsigned(nr), addr);
}
inline void linkmode_set_bit_array(const int *array, int array_size, unsigned long *addr)
{
	for (int i = 0; i < array_size; i++)
		linkmode_set_bit(array[i], addr);
}

// Register <-> link-mode translations.

// The EEE capability, advertisement and partner registers share one bit
// layout: register bit, link mode.
struct mmd_eee_mode {
	u16 reg_bit;
	u8 mode;
};
inline constexpr struct mmd_eee_mode mmd_eee_modes[] = {
	{0x02, ETHTOOL_LINK_MODE_100baseT_Full_BIT},	 {0x04, ETHTOOL_LINK_MODE_1000baseT_Full_BIT},
	{0x08, ETHTOOL_LINK_MODE_10000baseT_Full_BIT},	 {0x10, ETHTOOL_LINK_MODE_1000baseKX_Full_BIT},
	{0x20, ETHTOOL_LINK_MODE_10000baseKX4_Full_BIT}, {0x40, ETHTOOL_LINK_MODE_10000baseKR_Full_BIT},
};
// To a legacy mask (bit n is link mode n; all these modes are below 32).
inline u32 mmd_eee_adv_to_ethtool_adv_t(u16 eee_adv)
{
	u32 adv = 0;
	for (const auto &m : mmd_eee_modes)
		if (eee_adv & m.reg_bit)
			adv |= 1u << m.mode;
	return adv;
}
inline u32 mmd_eee_cap_to_ethtool_sup_t(u16 eee_cap)
{
	return mmd_eee_adv_to_ethtool_adv_t(eee_cap);
}
inline u16 ethtool_adv_to_mmd_eee_adv_t(u32 adv)
{
	u16 reg = 0;
	for (const auto &m : mmd_eee_modes)
		if (adv & (1u << m.mode))
			reg |= m.reg_bit;
	return reg;
}
inline void mmd_eee_adv_to_linkmode(unsigned long *advertising, u16 eee_adv)
{
	linkmode_zero(advertising);
	for (const auto &m : mmd_eee_modes)
		if (eee_adv & m.reg_bit)
			linkmode_set_bit(m.mode, advertising);
}
inline void mii_adv_mod_linkmode_adv_t(unsigned long *advertising, u32 adv)
{
	linkmode_mod_bit(ETHTOOL_LINK_MODE_10baseT_Half_BIT, advertising, adv & ADVERTISE_10HALF);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_10baseT_Full_BIT, advertising, adv & ADVERTISE_10FULL);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_100baseT_Half_BIT, advertising, adv & ADVERTISE_100HALF);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_100baseT_Full_BIT, advertising, adv & ADVERTISE_100FULL);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Pause_BIT, advertising, adv & ADVERTISE_PAUSE_CAP);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, advertising, adv & ADVERTISE_PAUSE_ASYM);
}
inline void mii_lpa_mod_linkmode_lpa_t(unsigned long *lp_advertising, u32 lpa)
{
	mii_adv_mod_linkmode_adv_t(lp_advertising, lpa);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, lp_advertising, lpa & LPA_LPACK);
}
inline void mii_stat1000_mod_linkmode_lpa_t(unsigned long *advertising, u32 lpa)
{
	linkmode_mod_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, advertising, lpa & LPA_1000HALF);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, advertising, lpa & LPA_1000FULL);
}
inline void mii_ctrl1000_mod_linkmode_adv_t(unsigned long *advertising, u32 ctrl1000)
{
	linkmode_mod_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, advertising, ctrl1000 & ADVERTISE_1000HALF);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, advertising, ctrl1000 & ADVERTISE_1000FULL);
}
// 10GBASE-T: the partner's status (MMD 7 register 33) and our
// advertisement (MMD 7 register 32).
inline void mii_10gbt_stat_mod_linkmode_lpa_t(unsigned long *advertising, u32 lpa)
{
	linkmode_mod_bit(ETHTOOL_LINK_MODE_2500baseT_Full_BIT, advertising, lpa & 0x0020);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_5000baseT_Full_BIT, advertising, lpa & 0x0040);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_10000baseT_Full_BIT, advertising, lpa & 0x0800);
}
inline u32 linkmode_adv_to_mii_10gbt_adv_t(const unsigned long *advertising)
{
	u32 v = 0;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_2500baseT_Full_BIT, advertising))
		v |= 0x0080;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_5000baseT_Full_BIT, advertising))
		v |= 0x0100;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_10000baseT_Full_BIT, advertising))
		v |= 0x1000;
	return v;
}
inline u32 linkmode_adv_to_mii_adv_t(const unsigned long *advertising)
{
	u32 v = 0;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_10baseT_Half_BIT, advertising))
		v |= ADVERTISE_10HALF;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_10baseT_Full_BIT, advertising))
		v |= ADVERTISE_10FULL;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_100baseT_Half_BIT, advertising))
		v |= ADVERTISE_100HALF;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_100baseT_Full_BIT, advertising))
		v |= ADVERTISE_100FULL;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, advertising))
		v |= ADVERTISE_PAUSE_CAP;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, advertising))
		v |= ADVERTISE_PAUSE_ASYM;
	return v;
}
inline u32 linkmode_adv_to_mii_ctrl1000_t(const unsigned long *advertising)
{
	u32 v = 0;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, advertising))
		v |= ADVERTISE_1000HALF;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, advertising))
		v |= ADVERTISE_1000FULL;
	return v;
}

// ---------------------------------------------------------------------------
// Objects.

enum phy_state {
	PHY_DOWN = 0,
	PHY_READY,
	PHY_HALTED,
	PHY_UP,
	PHY_RUNNING,
	PHY_NOLINK,
	PHY_CABLETEST,
};

struct phy_c45_device_ids {
	u32 devices_in_package;
	u32 mmds_present;
	u32 device_ids[32];
};

struct phy_package_shared {
	int addr;
	refcount_t refcnt;
	unsigned long flags;
	size_t priv_size;
	void *priv;
};

// One LED trigger of a PHY: a speed's (speed in Mb/s) or the link's (0).
struct phy_led_trigger {
	struct led_trigger trigger;
	char name[76];
	unsigned int speed;
};

struct phy_driver;
struct net_device;
struct sk_buff;
struct nlattr;
struct sfp_bus;
struct phylink;
struct ifreq;
struct ethtool_eeprom;
struct ethtool_modinfo;
struct ethtool_tunable;
struct ethtool_ts_info;

// A time-stamping unit on the media-independent interface (in the PHY or
// beside it): what it can stamp, as the ethtool record reports it.
struct phy_device;
struct mii_timestamper {
	int (*ts_info)(struct mii_timestamper *mii_ts, struct ethtool_ts_info *ts_info);
	// Told of every link change of the PHY it stamps for (its clock may
	// depend on the speed); optional.
	void (*link_state)(struct mii_timestamper *mii_ts, struct phy_device *phydev);
	struct device *device;
};

struct phy_device {
	struct mdio_device mdio;
	struct phy_driver *drv;
	u32 phy_id;
	struct phy_c45_device_ids c45_ids;
	unsigned is_c45 : 1;
	unsigned is_internal : 1;
	unsigned is_pseudo_fixed_link : 1;
	unsigned is_gigabit_capable : 1;
	unsigned has_fixups : 1;
	unsigned suspended : 1;
	unsigned suspended_by_mdio_bus : 1;
	unsigned sysfs_links : 1;
	unsigned loopback_enabled : 1;
	unsigned downshifted_rate : 1;
	unsigned autoneg : 1;
	unsigned link : 1;
	unsigned autoneg_complete : 1;
	unsigned interrupts : 1;
	// Guarded by lock, as are the link fields below.
	enum phy_state state;
	u32 dev_flags;
	phy_interface_t interface;
	int speed;
	int duplex;
	int port;
	int pause;
	int asym_pause;
	u8 master_slave_get;
	u8 master_slave_set;
	u8 master_slave_state;
	__ETHTOOL_DECLARE_LINK_MODE_MASK(supported);
	__ETHTOOL_DECLARE_LINK_MODE_MASK(advertising);
	__ETHTOOL_DECLARE_LINK_MODE_MASK(lp_advertising);
	__ETHTOOL_DECLARE_LINK_MODE_MASK(adv_old);
	u32 eee_broken_modes;
	struct phy_led_trigger *phy_led_triggers;
	unsigned int phy_num_led_triggers;
	struct phy_led_trigger *last_triggered;
	struct phy_led_trigger *led_link_trigger;
	int irq;
	void *priv;
	struct phy_package_shared *shared;
	struct delayed_work state_queue;
	struct mutex lock;
	bool sfp_bus_attached;
	struct sfp_bus *sfp_bus;
	struct phylink *phylink;
	struct net_device *attached_dev;
	struct mii_timestamper *mii_ts;
	// A cable test's result message while the test runs (null
	// otherwise), its generic netlink header and its open results nest.
	struct sk_buff *skb;
	void *ehdr;
	struct nlattr *nest;
	u8 mdix;
	u8 mdix_ctrl;
	void (*phy_link_change)(struct phy_device *phydev, bool up);
	void (*adjust_link)(struct net_device *dev);
};

#define to_phy_device(d) container_of(to_mdio_device(d), struct phy_device, mdio)

struct phy_driver {
	struct mdio_driver_common mdiodrv;
	u32 phy_id;
	const char *name;
	u32 phy_id_mask;
	const unsigned long *features;
	u32 flags;
	const void *driver_data;
	int (*soft_reset)(struct phy_device *phydev);
	int (*config_init)(struct phy_device *phydev);
	int (*probe)(struct phy_device *phydev);
	int (*get_features)(struct phy_device *phydev);
	int (*suspend)(struct phy_device *phydev);
	int (*resume)(struct phy_device *phydev);
	int (*config_aneg)(struct phy_device *phydev);
	int (*aneg_done)(struct phy_device *phydev);
	int (*read_status)(struct phy_device *phydev);
	int (*ack_interrupt)(struct phy_device *phydev);
	int (*config_intr)(struct phy_device *phydev);
	int (*did_interrupt)(struct phy_device *phydev);
	irqreturn_t (*handle_interrupt)(struct phy_device *phydev);
	void (*remove)(struct phy_device *phydev);
	int (*match_phy_device)(struct phy_device *phydev);
	int (*set_wol)(struct phy_device *phydev, struct ethtool_wolinfo *wol);
	void (*get_wol)(struct phy_device *phydev, struct ethtool_wolinfo *wol);
	void (*link_change_notify)(struct phy_device *phydev);
	int (*read_mmd)(struct phy_device *phydev, int devnum, u16 regnum);
	int (*write_mmd)(struct phy_device *phydev, int devnum, u16 regnum, u16 val);
	int (*read_page)(struct phy_device *phydev);
	int (*write_page)(struct phy_device *phydev, int page);
	int (*get_sset_count)(struct phy_device *phydev);
	void (*get_strings)(struct phy_device *phydev, u8 *data);
	void (*get_stats)(struct phy_device *phydev, struct ethtool_stats *stats, u64 *data);
	int (*set_loopback)(struct phy_device *phydev, bool enable);
	// PHY tunables (downshift, fast link down, energy-detect power down)
	// as the ethtool requests carry them, with the PHY's lock held.
	int (*get_tunable)(struct phy_device *dev, struct ethtool_tunable *tuna, void *data);
	int (*set_tunable)(struct phy_device *dev, struct ethtool_tunable *tuna, const void *data);
	// The signal quality index of the link and its largest value.
	int (*get_sqi)(struct phy_device *dev);
	int (*get_sqi_max)(struct phy_device *dev);
	// A plug-in module the PHY reads: its kind and EEPROM size, and its
	// EEPROM's bytes.
	int (*module_info)(struct phy_device *dev, struct ethtool_modinfo *modinfo);
	int (*module_eeprom)(struct phy_device *dev, struct ethtool_eeprom *ee, u8 *data);
	int (*cable_test_start)(struct phy_device *phydev);
	int (*cable_test_tdr_start)(struct phy_device *phydev, const struct phy_tdr_config *config);
	int (*cable_test_get_status)(struct phy_device *phydev, bool *finished);
};

// What a time-domain reflectometry test measures: the distances in
// centimetres and the pair (-1: every pair).
struct phy_tdr_config {
	u32 first;
	u32 last;
	u32 step;
	s8 pair;
};

#define to_phy_driver(d) container_of(to_mdio_common_driver(d), struct phy_driver, mdiodrv)

struct phy_fixup {
	struct list_head list;
	char bus_id[MII_BUS_ID_SIZE + 3];
	u32 phy_uid;
	u32 phy_uid_mask;
	int (*run)(struct phy_device *phydev);
};

struct phy_setting {
	u32 speed;
	u8 duplex;
	u8 bit;
};

// An emulated fixed link's description.
struct fixed_phy_status {
	int link;
	int speed;
	int duplex;
	int pause;
	int asym_pause;
};

inline const char *phydev_name(const struct phy_device *phydev)
{
	return dev_name(&phydev->mdio.dev);
}

inline bool phy_interrupt_is_valid(const struct phy_device *phydev)
{
	return phydev->irq != PHY_POLL && phydev->irq != PHY_IGNORE_INTERRUPT;
}

inline bool phy_is_started(const struct phy_device *phydev)
{
	return phydev->state >= PHY_UP;
}

inline bool phy_polling_mode(const struct phy_device *phydev)
{
	if (phydev->state == PHY_CABLETEST && phydev->drv && (phydev->drv->flags & PHY_POLL_CABLE_TEST))
		return true;
	return phydev->irq == PHY_POLL;
}

inline bool phy_is_pseudo_fixed_link(const struct phy_device *phydev)
{
	return phydev->is_pseudo_fixed_link;
}

#define phydev_err(p, fmt, ...) dev_err(&(p)->mdio.dev, fmt, ##__VA_ARGS__)
#define phydev_warn(p, fmt, ...) dev_warn(&(p)->mdio.dev, fmt, ##__VA_ARGS__)
#define phydev_info(p, fmt, ...) dev_info(&(p)->mdio.dev, fmt, ##__VA_ARGS__)
#define phydev_dbg(p, fmt, ...) dev_dbg(&(p)->mdio.dev, fmt, ##__VA_ARGS__)

__BEGIN_DECLS
// Feature masks, filled at start-up.
extern unsigned long phy_basic_features[];
extern unsigned long phy_basic_t1_features[];
extern unsigned long phy_gbit_features[];
extern unsigned long phy_gbit_fibre_features[];
extern unsigned long phy_gbit_all_ports_features[];
extern unsigned long phy_10gbit_features[];
extern unsigned long phy_10gbit_fec_features[];
extern unsigned long phy_10gbit_full_features[];
extern const int phy_basic_ports_array[3];
extern const int phy_fibre_port_array[1];
extern const int phy_all_ports_features_array[7];
extern const int phy_10_100_features_array[4];
extern const int phy_basic_t1_features_array[2];
extern const int phy_gbit_features_array[2];
extern const int phy_10gbit_features_array[1];
extern const int phy_10gbit_full_features_array[4];
extern const int phy_10gbit_fec_features_array[1];

extern struct phy_driver genphy_driver;
extern struct phy_driver genphy_c45_driver;
extern const struct ethtool_phy_ops phy_ethtool_phy_ops;

// Devices.
struct phy_device *get_phy_device(struct mii_bus *bus, int addr, bool is_c45);
struct phy_device *phy_device_create(struct mii_bus *bus, int addr, u32 phy_id, bool is_c45,
				     struct phy_c45_device_ids *c45_ids);
int phy_device_register(struct phy_device *phy);
void phy_device_remove(struct phy_device *phydev);
void phy_device_free(struct phy_device *phydev);
struct phy_device *phy_find_first(struct mii_bus *bus);
int phy_device_reset(struct phy_device *phydev, int value);
int phy_register_fixup(const char *bus_id, u32 phy_uid, u32 phy_uid_mask, int (*run)(struct phy_device *));
int phy_register_fixup_for_uid(u32 phy_uid, u32 phy_uid_mask, int (*run)(struct phy_device *));
int phy_register_fixup_for_id(const char *bus_id, int (*run)(struct phy_device *));
int phy_unregister_fixup(const char *bus_id, u32 phy_uid, u32 phy_uid_mask);
int phy_unregister_fixup_for_uid(u32 phy_uid, u32 phy_uid_mask);
int phy_unregister_fixup_for_id(const char *bus_id);
int phy_package_join(struct phy_device *phydev, int addr, size_t priv_size);
void phy_package_leave(struct phy_device *phydev);

// Drivers and binding.
int phy_driver_register(struct phy_driver *new_driver, struct module *owner);
int phy_drivers_register(struct phy_driver *new_driver, int n, struct module *owner);
void phy_driver_unregister(struct phy_driver *drv);
void phy_drivers_unregister(struct phy_driver *drv, int n);
bool phy_driver_is_genphy(struct phy_device *phydev);
bool phy_driver_is_genphy_10g(struct phy_device *phydev);
int genphy_read_mmd_unsupported(struct phy_device *phdev, int devad, u16 regnum);
int genphy_write_mmd_unsupported(struct phy_device *phdev, int devnum, u16 regnum, u16 val);
int phy_init_hw(struct phy_device *phydev);
int phy_suspend(struct phy_device *phydev);
int __phy_resume(struct phy_device *phydev);
int phy_resume(struct phy_device *phydev);
int phy_loopback(struct phy_device *phydev, bool enable);
int phy_reset_after_clk_enable(struct phy_device *phydev);

// Register access.
int phy_read(struct phy_device *phydev, u32 regnum);
int phy_write(struct phy_device *phydev, u32 regnum, u16 val);
int __phy_read(struct phy_device *phydev, u32 regnum);
int __phy_write(struct phy_device *phydev, u32 regnum, u16 val);
int __phy_read_mmd(struct phy_device *phydev, int devad, u32 regnum);
int phy_read_mmd(struct phy_device *phydev, int devad, u32 regnum);
int __phy_write_mmd(struct phy_device *phydev, int devad, u32 regnum, u16 val);
int phy_write_mmd(struct phy_device *phydev, int devad, u32 regnum, u16 val);
int __phy_modify_mmd_changed(struct phy_device *phydev, int devad, u32 regnum, u16 mask, u16 set);
int phy_modify_mmd_changed(struct phy_device *phydev, int devad, u32 regnum, u16 mask, u16 set);
int __phy_modify_mmd(struct phy_device *phydev, int devad, u32 regnum, u16 mask, u16 set);
int phy_modify_mmd(struct phy_device *phydev, int devad, u32 regnum, u16 mask, u16 set);
int __phy_modify(struct phy_device *phydev, u32 regnum, u16 mask, u16 set);
int phy_modify(struct phy_device *phydev, u32 regnum, u16 mask, u16 set);
int phy_modify_changed(struct phy_device *phydev, u32 regnum, u16 mask, u16 set);
int phy_set_bits(struct phy_device *phydev, u32 regnum, u16 val);
int phy_clear_bits(struct phy_device *phydev, u32 regnum, u16 val);
void phy_lock_mdio_bus(struct phy_device *phydev);
void phy_unlock_mdio_bus(struct phy_device *phydev);
int phy_save_page(struct phy_device *phydev);
int phy_select_page(struct phy_device *phydev, int page);
int phy_restore_page(struct phy_device *phydev, int oldpage, int ret);
int phy_read_paged(struct phy_device *phydev, int page, u32 regnum);
int phy_write_paged(struct phy_device *phydev, int page, u32 regnum, u16 val);
int phy_modify_paged_changed(struct phy_device *phydev, int page, u32 regnum, u16 mask, u16 set);
int phy_modify_paged(struct phy_device *phydev, int page, u32 regnum, u16 mask, u16 set);

// Settings and link modes.
const struct phy_setting *phy_lookup_setting(int speed, int duplex, const unsigned long *mask, bool exact);
size_t phy_speeds(unsigned int *speeds, size_t size, unsigned long *mask);
int __set_linkmode_max_speed(u32 max_speed, unsigned long *addr);
int phy_set_max_speed(struct phy_device *phydev, u32 max_speed);
void phy_resolve_aneg_linkmode(struct phy_device *phydev);
void phy_resolve_aneg_pause(struct phy_device *phydev);
void phy_check_downshift(struct phy_device *phydev);
int phy_speed_down_core(struct phy_device *phydev);
void of_set_phy_supported(struct phy_device *phydev);
void of_set_phy_eee_broken(struct phy_device *phydev);
const char *phy_speed_to_str(int speed);
const char *phy_duplex_to_str(unsigned int duplex);
const char *phy_interface_mode_name(phy_interface_t interface);
void phy_advertise_supported(struct phy_device *phydev);
void phy_remove_link_mode(struct phy_device *phydev, u32 link_mode);
void phy_support_sym_pause(struct phy_device *phydev);
void phy_support_asym_pause(struct phy_device *phydev);
void phy_set_sym_pause(struct phy_device *phydev, bool rx, bool tx, bool autoneg);
void phy_set_asym_pause(struct phy_device *phydev, bool rx, bool tx);
bool phy_validate_pause(struct phy_device *phydev, struct ethtool_pauseparam *pp);
void phy_get_pause(struct phy_device *phydev, bool *tx_pause, bool *rx_pause);
void linkmode_resolve_pause(const unsigned long *local_adv, const unsigned long *partner_adv, bool *tx_pause,
			    bool *rx_pause);
void linkmode_set_pause(unsigned long *advertisement, bool tx, bool rx);
s32 phy_get_internal_delay(struct phy_device *phydev, struct device *dev, const int *delay_values, int size,
			   bool is_rx);

// The generic clause-22 driver's operations.
int __genphy_config_aneg(struct phy_device *phydev, bool changed);
int genphy_config_eee_advert(struct phy_device *phydev);
int genphy_setup_forced(struct phy_device *phydev);
int genphy_restart_aneg(struct phy_device *phydev);
int genphy_check_and_restart_aneg(struct phy_device *phydev, bool restart);
int genphy_c37_config_aneg(struct phy_device *phydev);
int genphy_aneg_done(struct phy_device *phydev);
int genphy_update_link(struct phy_device *phydev);
int genphy_read_status(struct phy_device *phydev);
int genphy_read_lpa(struct phy_device *phydev);
int genphy_read_status_fixed(struct phy_device *phydev);
int genphy_c37_read_status(struct phy_device *phydev);
int genphy_read_abilities(struct phy_device *phydev);
int genphy_soft_reset(struct phy_device *phydev);
int genphy_suspend(struct phy_device *phydev);
int genphy_resume(struct phy_device *phydev);
int genphy_loopback(struct phy_device *phydev, bool enable);

// The generic clause-45 operations: the layer falls back to them for a
// clause-45 PHY, and PHY drivers build on them.
int genphy_c45_pma_setup_forced(struct phy_device *phydev);
int genphy_c45_an_config_aneg(struct phy_device *phydev);
int genphy_c45_an_disable_aneg(struct phy_device *phydev);
int genphy_c45_restart_aneg(struct phy_device *phydev);
int genphy_c45_check_and_restart_aneg(struct phy_device *phydev, bool restart);
int genphy_c45_config_aneg(struct phy_device *phydev);
int gen10g_config_aneg(struct phy_device *phydev);
int genphy_c45_aneg_done(struct phy_device *phydev);
int genphy_c45_read_link(struct phy_device *phydev);
int genphy_c45_read_lpa(struct phy_device *phydev);
int genphy_c45_read_pma(struct phy_device *phydev);
int genphy_c45_read_mdix(struct phy_device *phydev);
int genphy_c45_read_status(struct phy_device *phydev);
int genphy_c45_pma_read_abilities(struct phy_device *phydev);

// State machine.
const char *phy_state_to_str(enum phy_state st);
void phy_start(struct phy_device *phydev);
void phy_stop(struct phy_device *phydev);
int phy_start_aneg(struct phy_device *phydev);
int _phy_start_aneg(struct phy_device *phydev);
int phy_restart_aneg(struct phy_device *phydev);
int phy_aneg_done(struct phy_device *phydev);
void phy_state_machine(struct work_struct *work);
void phy_queue_state_machine(struct phy_device *phydev, unsigned long jiffies);
void phy_trigger_machine(struct phy_device *phydev);
void phy_start_machine(struct phy_device *phydev);
void phy_mac_interrupt(struct phy_device *phydev);
void phy_stop_machine(struct phy_device *phydev);
void phy_error(struct phy_device *phydev);
void phy_request_interrupt(struct phy_device *phydev);
void phy_free_interrupt(struct phy_device *phydev);
int phy_disable_interrupts(struct phy_device *phydev);
int phy_clear_interrupt(struct phy_device *phydev);
void phy_print_status(struct phy_device *phydev);
int phy_speed_down(struct phy_device *phydev, bool sync);
int phy_speed_up(struct phy_device *phydev);
int phy_read_status(struct phy_device *phydev);
int phy_config_aneg(struct phy_device *phydev);

// Attaching.
int phy_attach_direct(struct net_device *dev, struct phy_device *phydev, u32 flags, phy_interface_t interface);
struct phy_device *phy_attach(struct net_device *dev, const char *bus_id, phy_interface_t interface);
int phy_connect_direct(struct net_device *dev, struct phy_device *phydev, void (*handler)(struct net_device *),
		       phy_interface_t interface);
struct phy_device *phy_connect(struct net_device *dev, const char *bus_id, void (*handler)(struct net_device *),
			       phy_interface_t interface);
void phy_detach(struct phy_device *phydev);
void phy_disconnect(struct phy_device *phydev);
void phy_attached_info(struct phy_device *phydev);
__printf(2, 3) void phy_attached_print(struct phy_device *phydev, const char *fmt, ...);
char *phy_attached_info_irq(struct phy_device *phydev);
void phy_sfp_attach(void *upstream, struct sfp_bus *bus);
void phy_sfp_detach(void *upstream, struct sfp_bus *bus);
int phy_sfp_probe(struct phy_device *phydev, const void *ops);
int phy_led_triggers_register(struct phy_device *phy);
void phy_led_triggers_unregister(struct phy_device *phy);
void phy_led_trigger_change_speed(struct phy_device *phy);

// Management.
int phy_ethtool_ksettings_get(struct phy_device *phydev, struct ethtool_link_ksettings *cmd);
int phy_ethtool_ksettings_set(struct phy_device *phydev, const struct ethtool_link_ksettings *cmd);
int phy_ethtool_get_link_ksettings(struct net_device *ndev, struct ethtool_link_ksettings *cmd);
int phy_ethtool_set_link_ksettings(struct net_device *ndev, const struct ethtool_link_ksettings *cmd);
int phy_ethtool_nway_reset(struct net_device *ndev);
int phy_ethtool_get_wol(struct phy_device *phydev, struct ethtool_wolinfo *wol);
int phy_ethtool_set_wol(struct phy_device *phydev, struct ethtool_wolinfo *wol);
int phy_ethtool_get_sset_count(struct phy_device *phydev);
int phy_ethtool_get_strings(struct phy_device *phydev, u8 *data);
int phy_ethtool_get_stats(struct phy_device *phydev, struct ethtool_stats *stats, u64 *data);
int phy_ethtool_get_eee(struct phy_device *phydev, struct ethtool_eee *data);
int phy_ethtool_set_eee(struct phy_device *phydev, struct ethtool_eee *data);
int phy_init_eee(struct phy_device *phydev, bool clk_stop_enable);
int phy_get_eee_err(struct phy_device *phydev);
int phy_start_cable_test(struct phy_device *phydev, struct netlink_ext_ack *extack);
int phy_start_cable_test_tdr(struct phy_device *phydev, struct netlink_ext_ack *extack,
			     const struct phy_tdr_config *config);
int phy_mii_ioctl(struct phy_device *phydev, struct ifreq *ifr, int cmd);
int phy_do_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd);
int phy_do_ioctl_running(struct net_device *dev, struct ifreq *ifr, int cmd);
int phy_supported_speeds(struct phy_device *phy, unsigned int *speeds, unsigned int size);

// Fixed links.
int swphy_validate_state(const struct fixed_phy_status *state);
int swphy_read_reg(int reg, const struct fixed_phy_status *state);
int fixed_phy_add(unsigned int irq, int phy_addr, struct fixed_phy_status *status);
struct phy_device *fixed_phy_register(unsigned int irq, struct fixed_phy_status *status, struct device_node *np);
struct phy_device *fixed_phy_register_with_gpiod(unsigned int irq, struct fixed_phy_status *status,
						 struct gpio_desc *gpiod);
void fixed_phy_unregister(struct phy_device *phydev);
int fixed_phy_change_carrier(struct net_device *dev, bool new_carrier);
int fixed_phy_set_link_update(struct phy_device *phydev,
			      int (*link_update)(struct net_device *, struct fixed_phy_status *));
__END_DECLS
