// The device bus's chip-select timings: the device tree gives them in
// picoseconds, the registers take cycles of the device-bus clock.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;
struct device_node;
struct platform_device;
struct platform_driver;

// Armada layout: read parameters at +0, write parameters at +4.
#define ARMADA_DEV_READ_PARAM 0x0
#define ARMADA_DEV_WRITE_PARAM 0x4
#define ARMADA_TURN_OFF_SHIFT 0
#define ARMADA_ACC_FIRST_SHIFT 6
#define ARMADA_RD_SETUP_SHIFT 12
#define ARMADA_ACC_NEXT_SHIFT 17
#define ARMADA_RD_HOLD_SHIFT 23
#define ARMADA_BADR_SKEW_SHIFT 28
#define ARMADA_DEV_WIDTH_SHIFT 30
#define ARMADA_ALE_WR_SHIFT 0
#define ARMADA_WR_LOW_SHIFT 8
#define ARMADA_WR_HIGH_SHIFT 16
#define ARMADA_SYNC_ENABLE_SHIFT 24

// Orion layout: one register; the fields wider than their low slot keep
// their top bit in bits 22-27.
#define ORION_RESERVED (1u << 31)
#define ORION_TURN_OFF_SHIFT 0
#define ORION_ACC_FIRST_SHIFT 3
#define ORION_ACC_NEXT_SHIFT 7
#define ORION_ALE_WR_SHIFT 11
#define ORION_WR_LOW_SHIFT 14
#define ORION_WR_HIGH_SHIFT 17
#define ORION_DEV_WIDTH_SHIFT 20
#define ORION_TURN_OFF_EXT_SHIFT 22
#define ORION_ACC_FIRST_EXT_SHIFT 23
#define ORION_ACC_NEXT_EXT_SHIFT 24
#define ORION_ALE_WR_EXT_SHIFT 25
#define ORION_WR_LOW_EXT_SHIFT 26
#define ORION_WR_HIGH_EXT_SHIFT 27
#define ORION_BADR_SKEW_SHIFT 28

struct devbus_read_params {
	u32 bus_width;
	u32 badr_skew;
	u32 turn_off;
	u32 acc_first;
	u32 acc_next;
	u32 rd_setup;
	u32 rd_hold;
};

struct devbus_write_params {
	u32 sync_enable;
	u32 wr_high;
	u32 wr_low;
	u32 ale_wr;
};

struct devbus {
	struct device *dev;
	void __iomem *base;
	unsigned long tick_ps;
};

__BEGIN_DECLS

extern struct platform_driver mvebu_devbus_driver;
int mvebu_devbus_probe(struct platform_device *pdev);
int get_timing_param_ps(struct devbus *devbus, struct device_node *node, const char *name, u32 *cycles);
int mvebu_devbus_init(void);

__END_DECLS
