// Flash chips as boards describe them: the partitions, and the board data
// of the "physmap-flash", "orion_nand" and "gen_nand" platform devices and
// of SPI flash.
#pragma once

#include <ovrin/types.h>

// A partition's size or offset: the rest of the chip, or right after the
// previous partition.
#define MTDPART_OFS_APPEND (-1ull)
#define MTDPART_SIZ_FULL 0
// mask_flags: the partition is read-only.
#define MTD_WRITEABLE 0x400

struct mtd_partition {
	const char *name;
	u64 size;
	u64 offset;
	u32 mask_flags;
};

struct physmap_flash_data {
	unsigned int width; // bus width in bytes
	unsigned int nr_parts;
	const struct mtd_partition *parts;
};

// The Orion NAND controller: the address bits that carry CLE and ALE, the
// bus width in bytes.
struct orion_nand_data {
	const struct mtd_partition *parts;
	u32 nr_parts;
	u8 ale;
	u8 cle;
	u8 width;
	u8 chip_delay;
};

// SPI NOR flash: the chip and its partitions.
struct flash_platform_data {
	const char *name;
	const struct mtd_partition *parts;
	unsigned int nr_parts;
	const char *type;
};

// A NAND chip on a memory-mapped controller of the board ("gen_nand"):
// the chips, their delay in µs, a bad-block table kept in flash, and the
// partitions.
struct platform_nand_data {
	int nr_chips;
	int chip_delay;
	unsigned int bbt_in_flash : 1;
	const struct mtd_partition *parts;
	unsigned int nr_parts;
};
