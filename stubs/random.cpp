// Stand-in for the entropy pool until it is built: a fixed-seed xorshift
// generator (not random at all), a pool that is always ready, and device
// data mixed into the generator state.
#include <ovrin/errno.h>
#include <ovrin/random.h>

namespace {

constinit u32 pool_state = 0x9e3779b9;

u32 next()
{
	u32 x = pool_state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return pool_state = x;
}

} // namespace

extern "C" u32 get_random_u32(void)
{
	return next();
}

extern "C" void get_random_bytes(void *buf, size_t nbytes)
{
	u8 *p = static_cast<u8 *>(buf);
	for (size_t i = 0; i < nbytes; i++)
		p[i] = u8(next());
}

extern "C" void add_device_randomness(const void *buf, size_t size)
{
	const u8 *p = static_cast<const u8 *>(buf);
	for (size_t i = 0; i < size; i++)
		pool_state = (pool_state ^ p[i]) * 0x01000193u | 1;
}

extern "C" int register_random_ready_notifier(struct notifier_block *)
{
	return -EALREADY;
}
