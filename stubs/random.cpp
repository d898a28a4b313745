// Stand-in for the random pool until it is built: a fixed-seed generator
// that is ready at once, and no architectural source.  Not unpredictable:
// good enough to exercise callers, never to protect anything.
#include <ovrin/errno.h>
#include <ovrin/random.h>

namespace {
constinit u64 state = 0x9e3779b97f4a7c15ULL;
}

extern "C" void get_random_bytes(void *buf, int nbytes)
{
	u8 *p = static_cast<u8 *>(buf);
	for (int i = 0; i < nbytes; i++) {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		p[i] = static_cast<u8>(state >> 24);
	}
}

extern "C" int get_random_bytes_arch(void *, int)
{
	return 0;
}

extern "C" int register_random_ready_notifier(struct notifier_block *)
{
	return -EALREADY;
}

extern "C" u32 get_random_u32(void)
{
	u32 v;
	get_random_bytes(&v, sizeof v);
	return v;
}

// Stirs the data into the generator state (nothing is credited).
extern "C" void add_device_randomness(const void *buf, size_t size)
{
	const u8 *p = static_cast<const u8 *>(buf);
	for (size_t i = 0; i < size; i++)
		state = (state ^ p[i]) * 0x100000001b3ULL | 1;
}

// Interrupt timing is not gathered yet.
extern "C" void add_interrupt_randomness(int)
{
}

extern "C" void add_bootloader_randomness(const void *buf, size_t size)
{
	add_device_randomness(buf, size);
}
