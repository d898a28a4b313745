// Sleeping-lock benchmarks: the uncontended take-and-release pairs, which
// must stay a single compare-and-exchange or masked update per side.
#include "bench.h"

#include <ovrin/mutex.h>
#include <ovrin/percpu-rwsem.h>
#include <ovrin/rtmutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/semaphore.h>

namespace {
DEFINE_MUTEX(bm);
DEFINE_RT_MUTEX(brt);
DECLARE_RWSEM(brw);
struct semaphore bsem = __SEMAPHORE_INITIALIZER(bsem, 1);
struct percpu_rw_semaphore bps;
constexpr unsigned rounds = 256;
} // namespace

OVTEST(bench, uncontended_sleeping_locks)
{
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		mutex_lock(&bm);
		mutex_unlock(&bm);
	}
	ovbench_stop("mutex.lock_unlock", rounds, "pair");

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		rt_mutex_lock(&brt);
		rt_mutex_unlock(&brt);
	}
	ovbench_stop("rt_mutex.lock_unlock", rounds, "pair");

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		down_read(&brw);
		up_read(&brw);
	}
	ovbench_stop("rwsem.read_pair", rounds, "pair");

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		down_write(&brw);
		up_write(&brw);
	}
	ovbench_stop("rwsem.write_pair", rounds, "pair");

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		down(&bsem);
		up(&bsem);
	}
	ovbench_stop("semaphore.down_up", rounds, "pair");

	ASSERT_EQ(percpu_init_rwsem(&bps), 0);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		percpu_down_read(&bps);
		percpu_up_read(&bps);
	}
	ovbench_stop("percpu_rwsem.read_pair", rounds, "pair");
	percpu_free_rwsem(&bps);

	EXPECT_FALSE(mutex_is_locked(&bm));
	EXPECT_EQ(brt.owner, 0ul);
	EXPECT_FALSE(rwsem_is_locked(&brw));
	EXPECT_EQ(bsem.count, 1u);
}
