// Device settings and statistics (ethtool): the driver's operations, the
// records SIOCETHTOOL exchanges with user space, the fixed string tables
// and the routines both the ioctl and the netlink family share.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/ethtool_netlink.h>
#include <uapi/ovrin/socket.h>

struct net;
struct net_device;
struct ifreq;
struct ethtool_ts_info;

// Link modes: bit numbers of the link-mode masks.
enum ethtool_link_mode_bit_indices {
	ETHTOOL_LINK_MODE_10baseT_Half_BIT = 0,
	ETHTOOL_LINK_MODE_10baseT_Full_BIT = 1,
	ETHTOOL_LINK_MODE_100baseT_Half_BIT = 2,
	ETHTOOL_LINK_MODE_100baseT_Full_BIT = 3,
	ETHTOOL_LINK_MODE_1000baseT_Half_BIT = 4,
	ETHTOOL_LINK_MODE_1000baseT_Full_BIT = 5,
	ETHTOOL_LINK_MODE_Autoneg_BIT = 6,
	ETHTOOL_LINK_MODE_TP_BIT = 7,
	ETHTOOL_LINK_MODE_AUI_BIT = 8,
	ETHTOOL_LINK_MODE_MII_BIT = 9,
	ETHTOOL_LINK_MODE_FIBRE_BIT = 10,
	ETHTOOL_LINK_MODE_BNC_BIT = 11,
	ETHTOOL_LINK_MODE_10000baseT_Full_BIT = 12,
	ETHTOOL_LINK_MODE_Pause_BIT = 13,
	ETHTOOL_LINK_MODE_Asym_Pause_BIT = 14,
	ETHTOOL_LINK_MODE_2500baseX_Full_BIT = 15,
	ETHTOOL_LINK_MODE_Backplane_BIT = 16,
	ETHTOOL_LINK_MODE_1000baseKX_Full_BIT = 17,
	ETHTOOL_LINK_MODE_10000baseKX4_Full_BIT = 18,
	ETHTOOL_LINK_MODE_10000baseKR_Full_BIT = 19,
	ETHTOOL_LINK_MODE_10000baseR_FEC_BIT = 20,
	ETHTOOL_LINK_MODE_20000baseMLD2_Full_BIT = 21,
	ETHTOOL_LINK_MODE_20000baseKR2_Full_BIT = 22,
	ETHTOOL_LINK_MODE_40000baseKR4_Full_BIT = 23,
	ETHTOOL_LINK_MODE_40000baseCR4_Full_BIT = 24,
	ETHTOOL_LINK_MODE_40000baseSR4_Full_BIT = 25,
	ETHTOOL_LINK_MODE_40000baseLR4_Full_BIT = 26,
	ETHTOOL_LINK_MODE_56000baseKR4_Full_BIT = 27,
	ETHTOOL_LINK_MODE_56000baseCR4_Full_BIT = 28,
	ETHTOOL_LINK_MODE_56000baseSR4_Full_BIT = 29,
	ETHTOOL_LINK_MODE_56000baseLR4_Full_BIT = 30,
	ETHTOOL_LINK_MODE_25000baseCR_Full_BIT = 31,
	ETHTOOL_LINK_MODE_25000baseKR_Full_BIT = 32,
	ETHTOOL_LINK_MODE_25000baseSR_Full_BIT = 33,
	ETHTOOL_LINK_MODE_50000baseCR2_Full_BIT = 34,
	ETHTOOL_LINK_MODE_50000baseKR2_Full_BIT = 35,
	ETHTOOL_LINK_MODE_100000baseKR4_Full_BIT = 36,
	ETHTOOL_LINK_MODE_100000baseSR4_Full_BIT = 37,
	ETHTOOL_LINK_MODE_100000baseCR4_Full_BIT = 38,
	ETHTOOL_LINK_MODE_100000baseLR4_ER4_Full_BIT = 39,
	ETHTOOL_LINK_MODE_50000baseSR2_Full_BIT = 40,
	ETHTOOL_LINK_MODE_1000baseX_Full_BIT = 41,
	ETHTOOL_LINK_MODE_10000baseCR_Full_BIT = 42,
	ETHTOOL_LINK_MODE_10000baseSR_Full_BIT = 43,
	ETHTOOL_LINK_MODE_10000baseLR_Full_BIT = 44,
	ETHTOOL_LINK_MODE_10000baseLRM_Full_BIT = 45,
	ETHTOOL_LINK_MODE_10000baseER_Full_BIT = 46,
	ETHTOOL_LINK_MODE_2500baseT_Full_BIT = 47,
	ETHTOOL_LINK_MODE_5000baseT_Full_BIT = 48,
	ETHTOOL_LINK_MODE_FEC_NONE_BIT = 49,
	ETHTOOL_LINK_MODE_FEC_RS_BIT = 50,
	ETHTOOL_LINK_MODE_FEC_BASER_BIT = 51,
	ETHTOOL_LINK_MODE_50000baseKR_Full_BIT = 52,
	ETHTOOL_LINK_MODE_50000baseSR_Full_BIT = 53,
	ETHTOOL_LINK_MODE_50000baseCR_Full_BIT = 54,
	ETHTOOL_LINK_MODE_50000baseLR_ER_FR_Full_BIT = 55,
	ETHTOOL_LINK_MODE_50000baseDR_Full_BIT = 56,
	ETHTOOL_LINK_MODE_100000baseKR2_Full_BIT = 57,
	ETHTOOL_LINK_MODE_100000baseSR2_Full_BIT = 58,
	ETHTOOL_LINK_MODE_100000baseCR2_Full_BIT = 59,
	ETHTOOL_LINK_MODE_100000baseLR2_ER2_FR2_Full_BIT = 60,
	ETHTOOL_LINK_MODE_100000baseDR2_Full_BIT = 61,
	ETHTOOL_LINK_MODE_200000baseKR4_Full_BIT = 62,
	ETHTOOL_LINK_MODE_200000baseSR4_Full_BIT = 63,
	ETHTOOL_LINK_MODE_200000baseLR4_ER4_FR4_Full_BIT = 64,
	ETHTOOL_LINK_MODE_200000baseDR4_Full_BIT = 65,
	ETHTOOL_LINK_MODE_200000baseCR4_Full_BIT = 66,
	ETHTOOL_LINK_MODE_100baseT1_Full_BIT = 67,
	ETHTOOL_LINK_MODE_1000baseT1_Full_BIT = 68,
	ETHTOOL_LINK_MODE_400000baseKR8_Full_BIT = 69,
	ETHTOOL_LINK_MODE_400000baseSR8_Full_BIT = 70,
	ETHTOOL_LINK_MODE_400000baseLR8_ER8_FR8_Full_BIT = 71,
	ETHTOOL_LINK_MODE_400000baseDR8_Full_BIT = 72,
	ETHTOOL_LINK_MODE_400000baseCR8_Full_BIT = 73,
	ETHTOOL_LINK_MODE_FEC_LLRS_BIT = 74,
	ETHTOOL_LINK_MODE_100000baseKR_Full_BIT = 75,
	ETHTOOL_LINK_MODE_100000baseSR_Full_BIT = 76,
	ETHTOOL_LINK_MODE_100000baseLR_ER_FR_Full_BIT = 77,
	ETHTOOL_LINK_MODE_100000baseCR_Full_BIT = 78,
	ETHTOOL_LINK_MODE_100000baseDR_Full_BIT = 79,
	ETHTOOL_LINK_MODE_200000baseKR2_Full_BIT = 80,
	ETHTOOL_LINK_MODE_200000baseSR2_Full_BIT = 81,
	ETHTOOL_LINK_MODE_200000baseLR2_ER2_FR2_Full_BIT = 82,
	ETHTOOL_LINK_MODE_200000baseDR2_Full_BIT = 83,
	ETHTOOL_LINK_MODE_200000baseCR2_Full_BIT = 84,
	ETHTOOL_LINK_MODE_400000baseKR4_Full_BIT = 85,
	ETHTOOL_LINK_MODE_400000baseSR4_Full_BIT = 86,
	ETHTOOL_LINK_MODE_400000baseLR4_ER4_FR4_Full_BIT = 87,
	ETHTOOL_LINK_MODE_400000baseDR4_Full_BIT = 88,
	ETHTOOL_LINK_MODE_400000baseCR4_Full_BIT = 89,
	ETHTOOL_LINK_MODE_100baseFX_Half_BIT = 90,
	ETHTOOL_LINK_MODE_100baseFX_Full_BIT = 91,
	__ETHTOOL_LINK_MODE_MASK_NBITS
};

// Link settings as ethtool reads and writes them: the base fields (the
// 48-byte head user space sees) and the three link-mode masks.
struct ethtool_link_settings {
	u32 cmd;
	u32 speed;
	u8 duplex;
	u8 port;
	u8 phy_address;
	u8 autoneg;
	u8 mdio_support;
	u8 eth_tp_mdix;
	u8 eth_tp_mdix_ctrl;
	s8 link_mode_masks_nwords;
	u8 transceiver;
	u8 master_slave_cfg;
	u8 master_slave_state;
	u8 reserved1[1];
	u32 reserved[7];
};
static_assert(sizeof(struct ethtool_link_settings) == 48);

#define ETHTOOL_LINK_MODE_NWORDS ((__ETHTOOL_LINK_MODE_MASK_NBITS + 31) / 32)

struct ethtool_link_ksettings {
	struct ethtool_link_settings base;
	struct {
		unsigned long supported[ETHTOOL_LINK_MODE_NWORDS];
		unsigned long advertising[ETHTOOL_LINK_MODE_NWORDS];
		unsigned long lp_advertising[ETHTOOL_LINK_MODE_NWORDS];
	} link_modes;
};
static_assert(sizeof(struct ethtool_link_ksettings) == 84);

// Command numbers of SIOCETHTOOL (the first word of every record).
enum {
	ETHTOOL_CMD_GET_SETTINGS = 0x01,
	ETHTOOL_CMD_SET_SETTINGS = 0x02,
	ETHTOOL_CMD_GET_DRVINFO = 0x03,
	ETHTOOL_CMD_GET_REGS = 0x04,
	ETHTOOL_CMD_GET_WOL = 0x05,
	ETHTOOL_CMD_SET_WOL = 0x06,
	ETHTOOL_CMD_GET_MSGLEVEL = 0x07,
	ETHTOOL_CMD_SET_MSGLEVEL = 0x08,
	ETHTOOL_CMD_RESTART_AUTONEG = 0x09,
	ETHTOOL_CMD_GET_LINK = 0x0a,
	ETHTOOL_CMD_GET_EEPROM = 0x0b,
	ETHTOOL_CMD_SET_EEPROM = 0x0c,
	ETHTOOL_CMD_GET_COALESCE = 0x0e,
	ETHTOOL_CMD_SET_COALESCE = 0x0f,
	ETHTOOL_CMD_GET_RINGS = 0x10,
	ETHTOOL_CMD_SET_RINGS = 0x11,
	ETHTOOL_CMD_GET_PAUSE = 0x12,
	ETHTOOL_CMD_SET_PAUSE = 0x13,
	ETHTOOL_CMD_GET_RX_CSUM = 0x14,
	ETHTOOL_CMD_SET_RX_CSUM = 0x15,
	ETHTOOL_CMD_GET_TX_CSUM = 0x16,
	ETHTOOL_CMD_SET_TX_CSUM = 0x17,
	ETHTOOL_CMD_GET_SG = 0x18,
	ETHTOOL_CMD_SET_SG = 0x19,
	ETHTOOL_CMD_SELF_TEST = 0x1a,
	ETHTOOL_CMD_GET_STRINGS = 0x1b,
	ETHTOOL_CMD_IDENTIFY = 0x1c,
	ETHTOOL_CMD_GET_STATS = 0x1d,
	ETHTOOL_CMD_GET_TSO = 0x1e,
	ETHTOOL_CMD_SET_TSO = 0x1f,
	ETHTOOL_CMD_GET_PERM_ADDR = 0x20,
	ETHTOOL_CMD_GET_GSO = 0x23,
	ETHTOOL_CMD_SET_GSO = 0x24,
	ETHTOOL_CMD_GET_FLAGS = 0x25,
	ETHTOOL_CMD_SET_FLAGS = 0x26,
	ETHTOOL_CMD_GET_PRIV_FLAGS = 0x27,
	ETHTOOL_CMD_SET_PRIV_FLAGS = 0x28,
	ETHTOOL_CMD_GET_RX_FLOW_HASH = 0x29,
	ETHTOOL_CMD_SET_RX_FLOW_HASH = 0x2a,
	ETHTOOL_CMD_GET_GRO = 0x2b,
	ETHTOOL_CMD_SET_GRO = 0x2c,
	ETHTOOL_CMD_GET_RX_RINGS = 0x2d,
	ETHTOOL_CMD_GET_RX_RULE_COUNT = 0x2e,
	ETHTOOL_CMD_GET_RX_RULE = 0x2f,
	ETHTOOL_CMD_GET_RX_RULE_ALL = 0x30,
	ETHTOOL_CMD_DEL_RX_RULE = 0x31,
	ETHTOOL_CMD_INS_RX_RULE = 0x32,
	ETHTOOL_CMD_FLASH_DEVICE = 0x33,
	ETHTOOL_CMD_RESET = 0x34,
	ETHTOOL_CMD_GET_SSET_INFO = 0x37,
	ETHTOOL_CMD_GET_RXFH_INDIR = 0x38,
	ETHTOOL_CMD_SET_RXFH_INDIR = 0x39,
	ETHTOOL_CMD_GET_FEATURES = 0x3a,
	ETHTOOL_CMD_SET_FEATURES = 0x3b,
	ETHTOOL_CMD_GET_CHANNELS = 0x3c,
	ETHTOOL_CMD_SET_CHANNELS = 0x3d,
	ETHTOOL_CMD_SET_DUMP = 0x3e,
	ETHTOOL_CMD_GET_DUMP_FLAG = 0x3f,
	ETHTOOL_CMD_GET_DUMP_DATA = 0x40,
	ETHTOOL_CMD_GET_TS_INFO = 0x41,
	ETHTOOL_CMD_GET_MODULE_INFO = 0x42,
	ETHTOOL_CMD_GET_MODULE_EEPROM = 0x43,
	ETHTOOL_CMD_GET_EEE = 0x44,
	ETHTOOL_CMD_SET_EEE = 0x45,
	ETHTOOL_CMD_GET_RSS = 0x46,
	ETHTOOL_CMD_SET_RSS = 0x47,
	ETHTOOL_CMD_GET_TUNABLE = 0x48,
	ETHTOOL_CMD_SET_TUNABLE = 0x49,
	ETHTOOL_CMD_GET_PHY_STATS = 0x4a,
	ETHTOOL_CMD_PER_QUEUE = 0x4b,
	ETHTOOL_CMD_GET_LINK_KSETTINGS = 0x4c,
	ETHTOOL_CMD_SET_LINK_KSETTINGS = 0x4d,
	ETHTOOL_CMD_GET_PHY_TUNABLE = 0x4e,
	ETHTOOL_CMD_SET_PHY_TUNABLE = 0x4f,
	ETHTOOL_CMD_GET_FEC = 0x50,
	ETHTOOL_CMD_SET_FEC = 0x51,
};

#define ETHTOOL_GWOL ETHTOOL_CMD_GET_WOL
#define ETHTOOL_SWOL ETHTOOL_CMD_SET_WOL

// String sets.
enum ethtool_stringset {
	ETH_SS_TEST = 0,
	ETH_SS_STATS,
	ETH_SS_PRIV_FLAGS,
	ETH_SS_NTUPLE_FILTERS,
	ETH_SS_FEATURES,
	ETH_SS_RSS_HASH_FUNCS,
	ETH_SS_TUNABLES,
	ETH_SS_PHY_STATS,
	ETH_SS_PHY_TUNABLES,
	ETH_SS_LINK_MODES,
	ETH_SS_MSG_CLASSES,
	ETH_SS_WOL_MODES,
	ETH_SS_SOF_TIMESTAMPING,
	ETH_SS_TS_TX_TYPES,
	ETH_SS_TS_RX_FILTERS,
	ETH_SS_UDP_TUNNEL_TYPES,
	ETH_SS_COUNT
};

#define ETH_GSTRING_LEN 32
#define ETHTOOL_FWVERS_LEN 32
#define ETHTOOL_BUSINFO_LEN 32

// The fixed tables: one 32-byte slot per bit or identifier.
#define NETDEV_FEATURE_STRINGS 60
#define ETH_RSS_HASH_FUNCS_COUNT 3
#define __ETHTOOL_TUNABLE_COUNT 4
#define __ETHTOOL_PHY_TUNABLE_COUNT 4
#define NETIF_MSG_CLASS_COUNT 15
#define WOL_MODE_COUNT 8
#define SOF_TIMESTAMPING_COUNT 15
#define HWTSTAMP_TX_COUNT 4
#define HWTSTAMP_FILTER_COUNT 16
#define ETHTOOL_UDP_TUNNEL_TYPE_COUNT 3

enum { ETHTOOL_ID_UNSPEC, ETHTOOL_RX_COPYBREAK, ETHTOOL_TX_COPYBREAK, ETHTOOL_PFC_PREVENTION_TOUT };
enum { ETHTOOL_PHY_ID_UNSPEC, ETHTOOL_PHY_DOWNSHIFT, ETHTOOL_PHY_FAST_LINK_DOWN, ETHTOOL_PHY_EDPD };
enum {
	ETHTOOL_TUNABLE_UNSPEC,
	ETHTOOL_TUNABLE_U8,
	ETHTOOL_TUNABLE_U16,
	ETHTOOL_TUNABLE_U32,
	ETHTOOL_TUNABLE_U64,
	ETHTOOL_TUNABLE_STRING,
	ETHTOOL_TUNABLE_S8,
	ETHTOOL_TUNABLE_S16,
	ETHTOOL_TUNABLE_S32,
	ETHTOOL_TUNABLE_S64,
};

enum ethtool_phys_id_state { ETHTOOL_ID_INACTIVE, ETHTOOL_ID_ACTIVE, ETHTOOL_ID_ON, ETHTOOL_ID_OFF };

#define SPEED_UNKNOWN -1
#define DUPLEX_HALF 0x00
#define DUPLEX_FULL 0x01
#define DUPLEX_UNKNOWN 0xff
#define PORT_OTHER 0xff

// Wake-on-LAN: bit 6 (magicsecure) carries the password.
#define WAKE_MAGICSECURE (1u << 6)
#define SOPASS_MAX 6

struct ethtool_value {
	u32 cmd;
	u32 data;
};

// The legacy link settings record (its modes the low 32 of each mask).
struct ethtool_cmd {
	u32 cmd;
	u32 supported;
	u32 advertising;
	u16 speed;
	u8 duplex;
	u8 port;
	u8 phy_address;
	u8 transceiver;
	u8 autoneg;
	u8 mdio_support;
	u32 maxtxpkt;
	u32 maxrxpkt;
	u16 speed_hi;
	u8 eth_tp_mdix;
	u8 eth_tp_mdix_ctrl;
	u32 lp_advertising;
	u32 reserved[2];
};
static_assert(sizeof(struct ethtool_cmd) == 44);

struct ethtool_wolinfo {
	u32 cmd;
	u32 supported;
	u32 wolopts;
	u8 sopass[SOPASS_MAX];
};
static_assert(sizeof(struct ethtool_wolinfo) == 20);

struct ethtool_pauseparam {
	u32 cmd;
	u32 autoneg;
	u32 rx_pause;
	u32 tx_pause;
};

struct ethtool_pause_stats {
	u64 tx_pause_frames;
	u64 rx_pause_frames;
};

struct ethtool_stats {
	u32 cmd;
	u32 n_stats;
};

// Energy-Efficient Ethernet settings: legacy masks, bit n is link mode n.
struct ethtool_eee {
	u32 cmd;
	u32 supported;
	u32 advertised;
	u32 lp_advertised;
	u32 eee_active;
	u32 eee_enabled;
	u32 tx_lpi_enabled;
	u32 tx_lpi_timer;
	u32 reserved[2];
};

// Interrupt coalescing: field i (after cmd) is bit i of a driver's
// supported_coalesce_params.
struct ethtool_coalesce {
	u32 cmd;
	u32 rx_coalesce_usecs;
	u32 rx_max_coalesced_frames;
	u32 rx_coalesce_usecs_irq;
	u32 rx_max_coalesced_frames_irq;
	u32 tx_coalesce_usecs;
	u32 tx_max_coalesced_frames;
	u32 tx_coalesce_usecs_irq;
	u32 tx_max_coalesced_frames_irq;
	u32 stats_block_coalesce_usecs;
	u32 use_adaptive_rx_coalesce;
	u32 use_adaptive_tx_coalesce;
	u32 pkt_rate_low;
	u32 rx_coalesce_usecs_low;
	u32 rx_max_coalesced_frames_low;
	u32 tx_coalesce_usecs_low;
	u32 tx_max_coalesced_frames_low;
	u32 pkt_rate_high;
	u32 rx_coalesce_usecs_high;
	u32 rx_max_coalesced_frames_high;
	u32 tx_coalesce_usecs_high;
	u32 tx_max_coalesced_frames_high;
	u32 rate_sample_interval;
};
static_assert(sizeof(struct ethtool_coalesce) == 92);
#define ETHTOOL_COALESCE_FIELDS 22
#define ETHTOOL_COALESCE_ALL_PARAMS ((1u << ETHTOOL_COALESCE_FIELDS) - 1)

struct ethtool_ringparam {
	u32 cmd;
	u32 rx_max_pending;
	u32 rx_mini_max_pending;
	u32 rx_jumbo_max_pending;
	u32 tx_max_pending;
	u32 rx_pending;
	u32 rx_mini_pending;
	u32 rx_jumbo_pending;
	u32 tx_pending;
};

struct ethtool_channels {
	u32 cmd;
	u32 max_rx;
	u32 max_tx;
	u32 max_other;
	u32 max_combined;
	u32 rx_count;
	u32 tx_count;
	u32 other_count;
	u32 combined_count;
};

struct ethtool_fecparam {
	u32 cmd;
	u32 active_fec;
	u32 fec;
	u32 reserved;
};

struct ethtool_ts_info {
	u32 cmd;
	u32 so_timestamping;
	s32 phc_index;
	u32 tx_types;
	u32 tx_reserved[3];
	u32 rx_filters;
	u32 rx_reserved[3];
};
static_assert(sizeof(struct ethtool_ts_info) == 44);

struct ethtool_tunable {
	u32 cmd;
	u32 id;
	u32 type_id;
	u32 len;
};

// What SIOCETHTOOL's driver information reports.
struct ethtool_drvinfo {
	u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[ETHTOOL_FWVERS_LEN];
	char bus_info[ETHTOOL_BUSINFO_LEN];
	char erom_version[32];
	char reserved2[12];
	u32 n_priv_flags;
	u32 n_stats;
	u32 testinfo_len;
	u32 eedump_len;
	u32 regdump_len;
};
static_assert(sizeof(struct ethtool_drvinfo) == 196);

struct ethtool_regs {
	u32 cmd;
	u32 version;
	u32 len;
};

struct ethtool_eeprom {
	u32 cmd;
	u32 magic;
	u32 offset;
	u32 len;
};

struct ethtool_modinfo {
	u32 cmd;
	u32 type;
	u32 eeprom_len;
	u32 reserved[8];
};

struct ethtool_test {
	u32 cmd;
	u32 flags;
	u32 reserved;
	u32 len;
};

struct ethtool_gstrings {
	u32 cmd;
	u32 string_set;
	u32 len;
};

struct ethtool_sset_info {
	u32 cmd;
	u32 reserved;
	u64 sset_mask;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct ethtool_sset_info) == 16);

struct ethtool_perm_addr {
	u32 cmd;
	u32 size;
};

#define ETHTOOL_FLASH_MAX_FILENAME 128
struct ethtool_flash {
	u32 cmd;
	u32 region;
	char data[ETHTOOL_FLASH_MAX_FILENAME];
};

struct ethtool_dump {
	u32 cmd;
	u32 version;
	u32 flag;
	u32 len;
};

// Feature words: block 0 bits 0 to 31, block 1 bits 32 to 63.
struct ethtool_get_features_block {
	u32 available;
	u32 requested;
	u32 active;
	u32 never_changed;
};
struct ethtool_gfeatures {
	u32 cmd;
	u32 size;
};
struct ethtool_set_features_block {
	u32 valid;
	u32 requested;
};
struct ethtool_sfeatures {
	u32 cmd;
	u32 size;
};
#define ETHTOOL_DEV_FEATURE_WORDS 2
#define ETHTOOL_F_UNSUPPORTED (1 << 0)
#define ETHTOOL_F_WISH (1 << 1)

// Legacy flag word.
#define ETH_FLAG_TXVLAN (1u << 7)
#define ETH_FLAG_RXVLAN (1u << 8)
#define ETH_FLAG_LRO (1u << 15)
#define ETH_FLAG_NTUPLE (1u << 27)
#define ETH_FLAG_RXHASH (1u << 28)

// Receive classification.
struct ethtool_tcpip4_spec {
	__be32 ip4src;
	__be32 ip4dst;
	__be16 psrc;
	__be16 pdst;
	u8 tos;
};
struct ethtool_tcpip6_spec {
	__be32 ip6src[4];
	__be32 ip6dst[4];
	__be16 psrc;
	__be16 pdst;
	u8 tclass;
};
struct ethtool_ether_spec {
	u8 h_dest[6];
	u8 h_source[6];
	__be16 h_proto;
};
union ethtool_flow_union {
	struct ethtool_tcpip4_spec tcp_ip4_spec;
	struct ethtool_tcpip4_spec udp_ip4_spec;
	struct ethtool_tcpip4_spec sctp_ip4_spec;
	struct ethtool_tcpip6_spec tcp_ip6_spec;
	struct ethtool_tcpip6_spec udp_ip6_spec;
	struct ethtool_tcpip6_spec sctp_ip6_spec;
	struct ethtool_ether_spec ether_spec;
	u8 hdata[52];
};
struct ethtool_flow_ext {
	u8 padding[2];
	u8 h_dest[6];
	__be16 vlan_etype;
	__be16 vlan_tci;
	__be32 data[2];
};
struct ethtool_rx_flow_spec {
	u32 flow_type;
	union ethtool_flow_union h_u;
	struct ethtool_flow_ext h_ext;
	union ethtool_flow_union m_u;
	struct ethtool_flow_ext m_ext;
	u64 ring_cookie;
	u32 location;
};
static_assert(sizeof(struct ethtool_rx_flow_spec) == 168);
struct ethtool_rxnfc {
	u32 cmd;
	u32 flow_type;
	u64 data;
	struct ethtool_rx_flow_spec fs;
	union {
		u32 rule_cnt;
		u32 rss_context;
	};
	u32 rule_locs[];
};
static_assert(sizeof(struct ethtool_rxnfc) == 192);
#define TCP_V4_FLOW 0x01
#define UDP_V4_FLOW 0x02
#define SCTP_V4_FLOW 0x03
#define TCP_V6_FLOW 0x05
#define UDP_V6_FLOW 0x06
#define ETHER_FLOW 0x12
#define FLOW_EXT 0x80000000u
#define FLOW_MAC_EXT 0x40000000u
#define FLOW_RSS 0x20000000u
#define RX_CLS_FLOW_DISC 0xffffffffffffffffULL
#define RX_CLS_FLOW_WAKE 0xfffffffffffffffeULL
#define ETHTOOL_RX_RULES_MAX 0x100000u

struct ethtool_rxfh_indir {
	u32 cmd;
	u32 size;
};
struct ethtool_rxfh {
	u32 cmd;
	u32 rss_context;
	u32 indir_size;
	u32 key_size;
	u8 hfunc;
	u8 rsvd8[3];
	u32 rsvd32;
};
static_assert(sizeof(struct ethtool_rxfh) == 24);
#define ETH_RXFH_INDIR_NO_CHANGE 0xffffffffu
#define ETH_RXFH_CONTEXT_ALLOC 0xffffffffu

#define MAX_NUM_QUEUE 4096
struct ethtool_per_queue_op {
	u32 cmd;
	u32 sub_command;
	u32 queue_mask[MAX_NUM_QUEUE / 32];
};
static_assert(sizeof(struct ethtool_per_queue_op) == 520);

struct phy_device;
struct phy_tdr_config;
struct netlink_ext_ack;

// What ethtool asks of the PHY attached to a device.
struct ethtool_phy_ops {
	int (*get_sset_count)(struct phy_device *dev);
	int (*get_strings)(struct phy_device *dev, u8 *data);
	int (*get_stats)(struct phy_device *dev, struct ethtool_stats *stats, u64 *data);
	int (*start_cable_test)(struct phy_device *phydev, struct netlink_ext_ack *extack);
	int (*start_cable_test_tdr)(struct phy_device *phydev, struct netlink_ext_ack *extack,
				    const struct phy_tdr_config *config);
};

// Why a link is down, as the driver tells (state 0 to 9, and the
// driver's own substate of it).
struct ethtool_link_ext_state_info {
	int link_ext_state;
	u8 link_ext_substate;
};

// A driver's operations; every one may be absent.
struct ethtool_ops {
	u32 supported_coalesce_params;
	void (*get_drvinfo)(struct net_device *, struct ethtool_drvinfo *);
	int (*get_regs_len)(struct net_device *);
	void (*get_regs)(struct net_device *, struct ethtool_regs *, void *);
	void (*get_wol)(struct net_device *, struct ethtool_wolinfo *);
	int (*set_wol)(struct net_device *, struct ethtool_wolinfo *);
	u32 (*get_msglevel)(struct net_device *);
	void (*set_msglevel)(struct net_device *, u32);
	int (*nway_reset)(struct net_device *);
	u32 (*get_link)(struct net_device *);
	int (*get_link_ext_state)(struct net_device *, struct ethtool_link_ext_state_info *);
	int (*get_eeprom_len)(struct net_device *);
	int (*get_eeprom)(struct net_device *, struct ethtool_eeprom *, u8 *);
	int (*set_eeprom)(struct net_device *, struct ethtool_eeprom *, u8 *);
	int (*get_coalesce)(struct net_device *, struct ethtool_coalesce *);
	int (*set_coalesce)(struct net_device *, struct ethtool_coalesce *);
	void (*get_ringparam)(struct net_device *, struct ethtool_ringparam *);
	int (*set_ringparam)(struct net_device *, struct ethtool_ringparam *);
	void (*get_pause_stats)(struct net_device *, struct ethtool_pause_stats *);
	void (*get_pauseparam)(struct net_device *, struct ethtool_pauseparam *);
	int (*set_pauseparam)(struct net_device *, struct ethtool_pauseparam *);
	void (*self_test)(struct net_device *, struct ethtool_test *, u64 *);
	void (*get_strings)(struct net_device *, u32 stringset, u8 *);
	int (*set_phys_id)(struct net_device *, enum ethtool_phys_id_state);
	void (*get_ethtool_stats)(struct net_device *, struct ethtool_stats *, u64 *);
	int (*begin)(struct net_device *);
	void (*complete)(struct net_device *);
	u32 (*get_priv_flags)(struct net_device *);
	int (*set_priv_flags)(struct net_device *, u32);
	int (*get_sset_count)(struct net_device *, int);
	int (*get_rxnfc)(struct net_device *, struct ethtool_rxnfc *, u32 *rule_locs);
	int (*set_rxnfc)(struct net_device *, struct ethtool_rxnfc *);
	int (*flash_device)(struct net_device *, struct ethtool_flash *);
	int (*reset)(struct net_device *, u32 *);
	u32 (*get_rxfh_key_size)(struct net_device *);
	u32 (*get_rxfh_indir_size)(struct net_device *);
	int (*get_rxfh)(struct net_device *, u32 *indir, u8 *key, u8 *hfunc);
	int (*set_rxfh)(struct net_device *, const u32 *indir, const u8 *key, const u8 hfunc);
	int (*get_rxfh_context)(struct net_device *, u32 *indir, u8 *key, u8 *hfunc, u32 rss_context);
	int (*set_rxfh_context)(struct net_device *, const u32 *indir, const u8 *key, const u8 hfunc, u32 *rss_context,
				bool del);
	void (*get_channels)(struct net_device *, struct ethtool_channels *);
	int (*set_channels)(struct net_device *, struct ethtool_channels *);
	int (*get_dump_flag)(struct net_device *, struct ethtool_dump *);
	int (*get_dump_data)(struct net_device *, struct ethtool_dump *, void *);
	int (*set_dump)(struct net_device *, struct ethtool_dump *);
	int (*get_ts_info)(struct net_device *, struct ethtool_ts_info *);
	int (*get_module_info)(struct net_device *, struct ethtool_modinfo *);
	int (*get_module_eeprom)(struct net_device *, struct ethtool_eeprom *, u8 *);
	int (*get_eee)(struct net_device *, struct ethtool_eee *);
	int (*set_eee)(struct net_device *, struct ethtool_eee *);
	int (*get_tunable)(struct net_device *, const struct ethtool_tunable *, void *);
	int (*set_tunable)(struct net_device *, const struct ethtool_tunable *, const void *);
	int (*get_per_queue_coalesce)(struct net_device *, u32 queue, struct ethtool_coalesce *);
	int (*set_per_queue_coalesce)(struct net_device *, u32 queue, struct ethtool_coalesce *);
	int (*get_link_ksettings)(struct net_device *, struct ethtool_link_ksettings *);
	int (*set_link_ksettings)(struct net_device *, const struct ethtool_link_ksettings *);
	int (*get_fecparam)(struct net_device *, struct ethtool_fecparam *);
	int (*set_fecparam)(struct net_device *, struct ethtool_fecparam *);
	void (*get_ethtool_phy_stats)(struct net_device *, struct ethtool_stats *, u64 *);
	int (*get_phy_tunable)(struct net_device *, const struct ethtool_tunable *, void *);
	int (*set_phy_tunable)(struct net_device *, const struct ethtool_tunable *, const void *);
};

// Speed and duplex a link mode stands for.
struct link_mode_info {
	int speed;
	u8 duplex;
};

// The flow rule made from a receive classification rule.
struct flow_rule;
struct ethtool_rx_flow_spec_input {
	const struct ethtool_rx_flow_spec *fs;
	u32 rss_ctx;
};
struct ethtool_rx_flow_rule {
	struct flow_rule *rule;
	unsigned long priv[];
};

// The kernel release drivers report unless they name their own version.
#define ETHTOOL_KERNEL_RELEASE "5.10.0-0.tvn8.35-marvell"

__BEGIN_DECLS
// Every operation absent.
extern const struct ethtool_ops default_ethtool_ops;
// Whether a driver's table is consistent: 0 or a negative errno.
int ethtool_check_ops(const struct ethtool_ops *ops);
// One SIOCETHTOOL request on the named device (routing-netlink lock held).
int dev_ethtool(struct net *net, struct ifreq *ifr, user_ptr<void> useraddr);
int __ethtool_get_link_ksettings(struct net_device *dev, struct ethtool_link_ksettings *ks);
int ethtool_get_value(struct net_device *dev, user_ptr<void> useraddr, u32 cmd, u32 (*getter)(struct net_device *));
// Whether the driver supports every non-zero field of the record.
bool ethtool_set_coalesce_supported(struct net_device *dev, const struct ethtool_coalesce *coalesce);
// Entries of an indirection table from user memory, each below rings:
// 0, -EFAULT or -EINVAL.
int ethtool_copy_validate_indir(u32 *indir, user_ptr<const void> src, u64 rings, u32 size);
// A chunked EEPROM read through getter of an EEPROM of total bytes.
int ethtool_get_any_eeprom(struct net_device *dev, user_ptr<void> useraddr,
			   int (*getter)(struct net_device *, struct ethtool_eeprom *, u8 *), u32 total);

// The fixed string tables.
extern const char netdev_features_strings[NETDEV_FEATURE_STRINGS][ETH_GSTRING_LEN];
extern const char rss_hash_func_strings[ETH_RSS_HASH_FUNCS_COUNT][ETH_GSTRING_LEN];
extern const char tunable_strings[__ETHTOOL_TUNABLE_COUNT][ETH_GSTRING_LEN];
extern const char phy_tunable_strings[__ETHTOOL_PHY_TUNABLE_COUNT][ETH_GSTRING_LEN];
extern const char link_mode_names[__ETHTOOL_LINK_MODE_MASK_NBITS][ETH_GSTRING_LEN];
extern const char netif_msg_class_names[NETIF_MSG_CLASS_COUNT][ETH_GSTRING_LEN];
extern const char wol_mode_names[WOL_MODE_COUNT][ETH_GSTRING_LEN];
extern const char sof_timestamping_names[SOF_TIMESTAMPING_COUNT][ETH_GSTRING_LEN];
extern const char ts_tx_type_names[HWTSTAMP_TX_COUNT][ETH_GSTRING_LEN];
extern const char ts_rx_filter_names[HWTSTAMP_FILTER_COUNT][ETH_GSTRING_LEN];
extern const char udp_tunnel_type_names[ETHTOOL_UDP_TUNNEL_TYPE_COUNT][ETH_GSTRING_LEN];
// Speed and duplex of link mode bit.
struct link_mode_info ethtool_link_mode_info(unsigned int bit);

int __ethtool_get_sset_count(struct net_device *dev, int sset);
int __ethtool_get_link(struct net_device *dev);
int ethtool_get_max_rxfh_channel(struct net_device *dev, u32 *max);
int __ethtool_get_ts_info(struct net_device *dev, struct ethtool_ts_info *info);
bool convert_legacy_settings_to_link_ksettings(struct ethtool_link_ksettings *ks, const struct ethtool_cmd *legacy);

// The PHY layer's operations for ethtool (none without a PHY layer).
extern const struct ethtool_phy_ops *ethtool_phy_ops;
void ethtool_set_ethtool_phy_ops(const struct ethtool_phy_ops *ops);

// Driver support.
u32 ethtool_op_get_link(struct net_device *dev);
int ethtool_op_get_ts_info(struct net_device *dev, struct ethtool_ts_info *info);
void ethtool_convert_legacy_u32_to_link_mode(unsigned long *dst, u32 legacy_u32);
bool ethtool_convert_link_mode_to_legacy_u32(u32 *legacy_u32, const unsigned long *src);
void ethtool_intersect_link_masks(struct ethtool_link_ksettings *dst, struct ethtool_link_ksettings *src);
void netdev_rss_key_fill(void *buffer, size_t len);
int ethtool_virtdev_set_link_ksettings(struct net_device *dev, const struct ethtool_link_ksettings *cmd, u32 *dev_speed,
				       u8 *dev_duplex);
struct ethtool_rx_flow_rule *ethtool_rx_flow_rule_create(const struct ethtool_rx_flow_spec_input *input);
void ethtool_rx_flow_rule_destroy(struct ethtool_rx_flow_rule *rule);

// A change announced on the ethtool netlink family (routing-netlink lock
// held).
void ethtool_notify(struct net_device *dev, unsigned int cmd, const void *data);
// Registers the ethtool netlink family and its device watcher (start-up).
int ethnl_init(void);

// A cable test's result message: made when the test starts (notification
// cmd), sent to "monitor" when it finishes, dropped when it could not
// start.  The PHY's driver adds the results in between (0 or -EMSGSIZE;
// the results before a full message stay).
int ethnl_cable_test_alloc(struct phy_device *phydev, u8 cmd);
void ethnl_cable_test_free(struct phy_device *phydev);
void ethnl_cable_test_finished(struct phy_device *phydev);
int ethnl_cable_test_result(struct phy_device *phydev, u8 pair, u8 result);
int ethnl_cable_test_fault_length(struct phy_device *phydev, u8 pair, u32 cm);
int ethnl_cable_test_amplitude(struct phy_device *phydev, u8 pair, s16 mV);
int ethnl_cable_test_pulse(struct phy_device *phydev, s16 mV);
int ethnl_cable_test_step(struct phy_device *phydev, u32 first, u32 last, u32 step);
__END_DECLS
