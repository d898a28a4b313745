// Stand-in for sleepable RCU until it is built.  There is one context and
// no scheduler, so an updater that would have to wait for a reader can never
// be let through and stops at a BUG instead of hanging.
#include <ovrin/bug.h>
#include <ovrin/srcu.h>

extern "C" int init_srcu_struct(struct srcu_struct *ssp)
{
	ssp->readers = 0;
	return 0;
}

extern "C" void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	WARN_ON(ssp->readers);
}

extern "C" int srcu_read_lock(struct srcu_struct *ssp)
{
	ssp->readers++;
	return 0;
}

extern "C" void srcu_read_unlock(struct srcu_struct *ssp, int)
{
	ssp->readers--;
}

// A reader that is still inside would have to run to finish: with one
// context it never can, so waiting for it is a deadlock.
extern "C" void synchronize_srcu(struct srcu_struct *ssp)
{
	BUG_ON(ssp->readers);
}
