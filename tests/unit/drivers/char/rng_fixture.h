// A fixture for tests that need the random generator empty or ready: it
// starts from an empty generator and puts the image's own back afterwards.
#pragma once

#include "../../../../drivers/char/random_internal.h"

namespace {

struct empty_rng {
	int init = crng_init;
	struct random_input_pool pool = input_pool;
	struct random_base_crng base = base_crng;
	struct random_crng pcpu = crngs;
	bool trust = trust_bootloader, known = random_options_known;
	unsigned int pending = bootloader_pending_bits;

	empty_rng()
	{
		crng_init = CRNG_EMPTY;
		input_pool.init_bits = 0;
		trust_bootloader = true;
		random_options_known = true;
		bootloader_pending_bits = 0;
		random_reset_batches();
	}
	~empty_rng()
	{
		crng_init = init;
		input_pool = pool;
		base_crng = base;
		crngs = pcpu;
		trust_bootloader = trust;
		random_options_known = known;
		bootloader_pending_bits = pending;
		random_reset_batches();
	}
};

} // namespace
