// Block devices and the disks they belong to.
#pragma once

#include <ovrin/types.h>

#define DISK_NAME_LEN 32

struct gendisk {
	int major;
	int first_minor;
	int minors;
	char disk_name[DISK_NAME_LEN];
};

struct block_device {
	u32 bd_dev;
	struct gendisk *bd_disk;
	u8 bd_partno; // 0: the whole disk
};
