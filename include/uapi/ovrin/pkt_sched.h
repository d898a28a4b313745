/* Packet scheduling as user space sees it: handles, rate and size
 * specifications, the fifo kinds' options, and the statistics records
 * qdiscs and classes report. */
#pragma once

#include "types.h"

/* Handles: major in the upper 16 bits, minor in the lower 16. */
#define TC_H_MAJ_MASK 0xFFFF0000U
#define TC_H_MIN_MASK 0x0000FFFFU
#define TC_H_MAJ(h) ((h)&TC_H_MAJ_MASK)
#define TC_H_MIN(h) ((h)&TC_H_MIN_MASK)
#define TC_H_MAKE(maj, min) (((maj)&TC_H_MAJ_MASK) | ((min)&TC_H_MIN_MASK))
#define TC_H_UNSPEC 0U
#define TC_H_ROOT 0xFFFFFFFFU
#define TC_H_INGRESS 0xFFFFFFF1U

#define TC_LINKLAYER_UNAWARE 0
#define TC_LINKLAYER_ETHERNET 1
#define TC_LINKLAYER_ATM 2
#define TC_LINKLAYER_MASK 0x0F

struct tc_ratespec {
	unsigned char cell_log;
	__u8 linklayer;
	unsigned short overhead;
	short cell_align;
	unsigned short mpu;
	__u32 rate;
};

#define TC_RTAB_SIZE 1024

struct tc_sizespec {
	unsigned char cell_log;
	unsigned char size_log;
	short cell_align;
	int overhead;
	unsigned int linklayer;
	unsigned int mpu;
	unsigned int mtu;
	unsigned int tsize;
};

enum { TCA_STAB_UNSPEC, TCA_STAB_BASE, TCA_STAB_DATA, __TCA_STAB_MAX };
#define TCA_STAB_MAX (__TCA_STAB_MAX - 1)

struct tc_fifo_qopt {
	__u32 limit;
};

/* The legacy flat statistics record (TCA_STATS). */
struct tc_stats {
	__u64 bytes;
	__u32 packets;
	__u32 drops;
	__u32 overlimits;
	__u32 bps;
	__u32 pps;
	__u32 qlen;
	__u32 backlog;
};

/* Attributes nested in TCA_STATS2. */
enum {
	TCA_STATS_UNSPEC,
	TCA_STATS_BASIC,
	TCA_STATS_RATE_EST,
	TCA_STATS_QUEUE,
	TCA_STATS_APP,
	TCA_STATS_RATE_EST64,
	TCA_STATS_PAD,
	TCA_STATS_BASIC_HW,
	TCA_STATS_PKT64,
	__TCA_STATS_MAX
};
#define TCA_STATS_MAX (__TCA_STATS_MAX - 1)

struct gnet_stats_basic {
	__u64 bytes;
	__u32 packets;
	__u32 pad;
};

struct gnet_stats_rate_est {
	__u32 bps;
	__u32 pps;
};

struct gnet_stats_rate_est64 {
	__u64 bps;
	__u64 pps;
};

/* The TCA_RATE payload: period 2^(interval + 2) quarter seconds,
 * averaging weight 2^-ewma_log. */
struct tc_estimator {
	signed char interval;
	unsigned char ewma_log;
};
