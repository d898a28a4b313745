// Platform data of the Marvell XOR engines registered without a device
// tree: what each channel of an engine can do.
#pragma once

#include <ovrin/dmaengine.h>

#define MV_XOR_NAME "mv_xor"

struct mv_xor_channel_data {
	dma_cap_mask_t cap_mask;
};

struct mv_xor_platform_data {
	struct mv_xor_channel_data *channels;
};
