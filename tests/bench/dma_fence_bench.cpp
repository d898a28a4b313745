// A DMA fence signaled with one callback waiting on it: the lock, the time
// stamp, and the callback's run (the tests' own recorder).
#include "bench.h"
#include "../unit/drivers/dma-buf/fence_fixture.h"

using namespace fence_test;

OVTEST(bench, dma_fence_signal)
{
	constexpr unsigned rounds = 32;
	static constinit recorder cbs[rounds];
	test_fence fences[rounds];
	for (unsigned i = 0; i < rounds; i++)
		dma_fence_add_callback(&fences[i].f, &cbs[i].cb, record);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		dma_fence_signal(&fences[i].f);
	ovbench_stop("dma_fence.signal", rounds, "signal");
	for (unsigned i = 0; i < rounds; i++)
		EXPECT_EQ(cbs[i].runs, 1);
}
