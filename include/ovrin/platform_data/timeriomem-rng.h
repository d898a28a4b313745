// The board data of the "timeriomem_rng" platform device: a register that
// yields a new random word every period µs.
#pragma once

struct timeriomem_rng_data {
	unsigned int period;
	unsigned int quality;
};
