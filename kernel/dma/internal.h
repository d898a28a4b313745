// What the DMA mapping files share.
#pragma once

#include <ovrin/bug.h>

// A warning given once whose flag lives in the bss: the initialised data
// has no room to spare for one byte per call site.
#define dma_warn_on_once(cond)                  \
	({                                      \
		static bool warned_;            \
		bool c_ = !!(cond);             \
		if (unlikely(c_ && !warned_)) { \
			warned_ = true;         \
			WARN_ON(1);             \
		}                               \
		unlikely(c_);                   \
	})
