// Firmware images as drivers receive them from the firmware loader.
#pragma once

#include <ovrin/types.h>

struct firmware {
	size_t size;
	const u8 *data;
	// The loader's own: the pages behind data and its private record.
	struct page **pages;
	void *priv;
};
