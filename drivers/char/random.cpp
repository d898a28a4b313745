// The random generator: the input pool (BLAKE2s over every event mixed in,
// with an entropy estimate kept only until the generator is ready), the
// ChaCha20 generator with fast key erasure, the interrupt fast pool, the
// entropy sources, start-up seeding and getrandom.
//
// The platform has no processor instruction for random numbers: every
// "counter reading" below is the delay timer (or, when it reads 0, the
// clock source), and the processor source never yields anything.
#include <ovrin/export.h>
#include "random_internal.h"

#include <asm/memory.h>
#include <asm/ptrace.h>
#include <asm/uaccess.h>
#include <ovrin/blkdev.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kthread.h>
#include <ovrin/kstrtox.h>
#include <ovrin/moduleparam.h>
#include <ovrin/notifier.h>
#include <ovrin/poll.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/splice.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include <ovrin/timex.h>
#include <ovrin/uio.h>
#include <ovrin/utsname.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/poll.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "random."

namespace {

constexpr unsigned long CRNG_RESEED_START_INTERVAL = HZ;
constexpr unsigned long CRNG_RESEED_INTERVAL = 60 * HZ;
// The per-CPU generation before its first refresh; the base generation
// never takes this value.
constexpr unsigned long GENERATION_NONE = ~0UL;
// The jiffies value start-up begins with.
constexpr unsigned long INITIAL_JIFFIES_32 = 0xfffedb08UL;

} // namespace

extern "C" {

constinit int crng_init = CRNG_EMPTY;
bool trust_cpu = false;
bool trust_bootloader = true;
unsigned int bootloader_pending_bits;
bool random_options_known;

// An unkeyed BLAKE2s-256 state.
constinit struct random_input_pool input_pool = {
	.hash = {.h = {BLAKE2S_IV0 ^ 0x01010020U, BLAKE2S_IV1, BLAKE2S_IV2, BLAKE2S_IV3, BLAKE2S_IV4, BLAKE2S_IV5,
		       BLAKE2S_IV6, BLAKE2S_IV7},
		 .t = {0, 0},
		 .f = {0, 0},
		 .buf = {},
		 .buflen = 0,
		 .outlen = BLAKE2S_HASH_SIZE},
	.lock = __SPIN_LOCK_UNLOCKED(input_pool.lock),
	.init_bits = 0,
};

constinit struct random_base_crng base_crng = {
	.key = {},
	.birth = 0,
	.generation = 0,
	.lock = __SPIN_LOCK_UNLOCKED(base_crng.lock),
};

constinit struct random_crng crngs = {.key = {}, .generation = GENERATION_NONE};

// The HalfSipHash initial words of an all-zero key.
constinit struct random_fast_pool irq_randomness = {.pool = {0, 0, 0x6c796765U, 0x74656462U}, .last = 0, .count = 0};

constinit int ratelimit_disable = 0;
module_param_named(ratelimit_disable, ratelimit_disable, int, 0644);

DECLARE_WAIT_QUEUE_HEAD(crng_init_wait);

// Urandom reads before readiness are warned of at most 3 a second, 10 in
// all; the rest are counted and reported at readiness.
DEFINE_RATELIMIT_STATE(urandom_warning, HZ, 3);
// Warnings left before they stop altogether.
constinit int maxwarn = 10;

// The /dev/random files that asked for SIGIO at readiness.
constinit struct fasync_struct *random_fasync_list;

} // extern "C"

namespace {

constinit struct raw_notifier_head random_ready_chain = RAW_NOTIFIER_INIT(random_ready_chain);
DEFINE_SPINLOCK(random_ready_chain_lock);

template <size_t N>
struct batch {
	static constexpr size_t bytes = CHACHA_BLOCK_SIZE * 3 / 2;
	static_assert(bytes % N == 0);
	u8 entropy[bytes];
	unsigned long generation;
	unsigned int position;
};

constinit batch<8> batched_entropy_u64 = {.entropy = {}, .generation = 0, .position = ~0U};
constinit batch<4> batched_entropy_u32 = {.entropy = {}, .generation = 0, .position = ~0U};

constinit timer_rand_state input_timer_state = {INITIAL_JIFFIES_32, 0, 0};
constinit unsigned char last_value;

u32 counter_reading()
{
	return static_cast<u32>(random_get_entropy());
}

// The caller holds the pool lock.
void _mix_pool_bytes(const void *buf, size_t len)
{
	blake2s_update(&input_pool.hash, static_cast<const u8 *>(buf), len);
}

// 32 bytes of the pool's hash, after which the pool continues keyed with
// a key derived from this extraction (so the output says nothing about
// what follows).
void extract_entropy(u8 out[32])
{
	struct {
		u32 readings[8];
		u32 counter; // little-endian
	} block;
	static_assert(sizeof block == 36);
	u8 seed[BLAKE2S_HASH_SIZE], next_key[BLAKE2S_HASH_SIZE];

	for (u32 &r : block.readings)
		r = counter_reading();

	{
		ovrin::spin_lock_irqsave_guard g(input_pool.lock);
		blake2s_final(&input_pool.hash, seed);
		block.counter = 0;
		blake2s(next_key, reinterpret_cast<const u8 *>(&block), seed, sizeof next_key, sizeof block,
			sizeof seed);
		blake2s_init_key(&input_pool.hash, BLAKE2S_HASH_SIZE, next_key, sizeof next_key);
	}
	memzero_explicit(next_key, sizeof next_key);

	block.counter = 1;
	blake2s(out, reinterpret_cast<const u8 *>(&block), seed, BLAKE2S_HASH_SIZE, sizeof block, sizeof seed);
	memzero_explicit(seed, sizeof seed);
	memzero_explicit(&block, sizeof block);
}

// One ChaCha20 block from key: its first 32 bytes replace the key, the
// next n go to out.  chacha_state keeps the old key with block counter 1
// for the caller's further blocks.
void crng_fast_key_erasure(u8 key[CHACHA_KEY_SIZE], u32 chacha_state[CHACHA_STATE_WORDS], u8 *out, size_t n)
{
	u8 first_block[CHACHA_BLOCK_SIZE];

	BUG_ON(n > 32);
	chacha_init_consts(chacha_state);
	memcpy(&chacha_state[4], key, CHACHA_KEY_SIZE);
	memset(&chacha_state[12], 0, sizeof(u32) * 4);
	chacha_block_generic(chacha_state, first_block, 20);

	memcpy(key, first_block, CHACHA_KEY_SIZE);
	memcpy(out, first_block + CHACHA_KEY_SIZE, n);
	memzero_explicit(first_block, sizeof first_block);
}

// While the generator is young, it reseeds every uptime/2 seconds (at
// least every second) up to two minutes of uptime, then every minute.
bool crng_has_old_seed()
{
	static bool early_boot = true;
	unsigned long interval = CRNG_RESEED_INTERVAL;

	if (unlikely(READ_ONCE(early_boot))) {
		time64_t uptime = ktime_get_seconds();
		if (uptime >= CRNG_RESEED_INTERVAL / HZ * 2) {
			WRITE_ONCE(early_boot, false);
		} else {
			unsigned long u = static_cast<unsigned long>(uptime / 2) * HZ;
			interval = u > CRNG_RESEED_START_INTERVAL ? u : CRNG_RESEED_START_INTERVAL;
		}
	}
	return time_after(jiffies, READ_ONCE(base_crng.birth) + interval);
}

// A ChaCha state keyed for output, and up to 32 random bytes.
void crng_make_state(u32 chacha_state[CHACHA_STATE_WORDS], u8 *out, size_t n)
{
	BUG_ON(n > 32);

	if (!crng_ready()) {
		ovrin::spin_lock_irqsave_guard g(base_crng.lock);
		if (!crng_ready()) {
			// Empty: every draw takes a fresh key from the pool.
			if (crng_init == CRNG_EMPTY)
				extract_entropy(base_crng.key);
			crng_fast_key_erasure(base_crng.key, chacha_state, out, n);
			return;
		}
	}

	if (unlikely(crng_has_old_seed()))
		crng_reseed();

	ovrin::irq_save_guard irqs;
	if (unlikely(crngs.generation != READ_ONCE(base_crng.generation))) {
		ovrin::spin_lock_guard g(base_crng.lock);
		crng_fast_key_erasure(base_crng.key, chacha_state, crngs.key, sizeof crngs.key);
		crngs.generation = base_crng.generation;
	}
	crng_fast_key_erasure(crngs.key, chacha_state, out, n);
}

// The next ChaCha block of a state made by crng_make_state, with the
// 64-bit block counter in words 12 and 13.
void chacha20_block(u32 chacha_state[CHACHA_STATE_WORDS], u8 *out)
{
	chacha_block_generic(chacha_state, out, 20);
	if (unlikely(chacha_state[12] == 0))
		++chacha_state[13];
}

void _get_random_bytes(void *buf, size_t len)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 tmp[CHACHA_BLOCK_SIZE];
	u8 *p = static_cast<u8 *>(buf);

	if (!len)
		return;
	size_t first = len < 32 ? len : 32;
	crng_make_state(chacha_state, p, first);
	len -= first;
	p += first;

	while (len) {
		if (len < CHACHA_BLOCK_SIZE) {
			chacha20_block(chacha_state, tmp);
			memcpy(p, tmp, len);
			memzero_explicit(tmp, sizeof tmp);
			break;
		}
		chacha20_block(chacha_state, p);
		len -= CHACHA_BLOCK_SIZE;
		p += CHACHA_BLOCK_SIZE;
	}
	memzero_explicit(chacha_state, sizeof chacha_state);
}

template <class T, size_t N>
T get_batched(batch<N> &b)
{
	static_assert(sizeof(T) == N);
	T ret;

	if (!crng_ready()) {
		_get_random_bytes(&ret, sizeof ret);
		return ret;
	}

	ovrin::irq_save_guard irqs;
	unsigned long next_gen = READ_ONCE(base_crng.generation);
	if (b.position >= sizeof b.entropy / N || next_gen != b.generation) {
		_get_random_bytes(b.entropy, sizeof b.entropy);
		b.position = 0;
		b.generation = next_gen;
	}
	memcpy(&ret, &b.entropy[b.position * N], N);
	memzero_explicit(&b.entropy[b.position * N], N);
	++b.position;
	return ret;
}

void process_random_ready_list()
{
	ovrin::spin_lock_irqsave_guard g(random_ready_chain_lock);
	raw_notifier_call_chain(&random_ready_chain, 0, nullptr);
}

inline u32 rol32(u32 w, unsigned s)
{
	return (w << s) | (w >> (32 - s));
}

// A HalfSipHash round on the fast pool.
inline void fast_round(u32 &a, u32 &b, u32 &c, u32 &d)
{
	a += b;
	b = rol32(b, 5);
	b ^= a;
	a = rol32(a, 16);
	c += d;
	d = rol32(d, 8);
	d ^= c;
	a += d;
	d = rol32(d, 7);
	d ^= a;
	c += b;
	b = rol32(b, 13);
	b ^= c;
	c = rol32(c, 16);
}

__always_inline void fast_mix(u32 s[4], u32 x, u32 y)
{
	s[3] ^= x;
	fast_round(s[0], s[1], s[2], s[3]);
	s[0] ^= x;
	s[3] ^= y;
	fast_round(s[0], s[1], s[2], s[3]);
	s[0] ^= y;
}

constexpr unsigned int MIX_INFLIGHT = 1U << 31;

void mix_interrupt_randomness(struct timer_list *)
{
	u32 pool[2];
	unsigned int count;

	{
		ovrin::irq_save_guard irqs;
		memcpy(pool, irq_randomness.pool, sizeof pool);
		count = irq_randomness.count;
		irq_randomness.count = 0;
		irq_randomness.last = jiffies;
	}

	mix_pool_bytes(pool, sizeof pool);
	if (!crng_ready()) {
		unsigned int bits = (count & 0xffff) / 64;
		bits = bits < 1 ? 1 : bits > 64 ? 64 : bits;
		_credit_init_bits(bits);
	}
	memzero_explicit(pool, sizeof pool);
}

constinit struct timer_list irq_mix_timer = {
	.entry = {}, .expires = 0, .function = mix_interrupt_randomness, .flags = 0};

inline unsigned int fls_ul(unsigned long v)
{
	return v ? 32 - static_cast<unsigned int>(__builtin_clzl(v)) : 0;
}

void add_timer_randomness(timer_rand_state *state, unsigned int num)
{
	unsigned long entropy = random_get_entropy(), now = jiffies;

	if (in_hardirq()) {
		fast_mix(irq_randomness.pool, static_cast<u32>(entropy), num);
	} else {
		ovrin::spin_lock_irqsave_guard g(input_pool.lock);
		u32 e = static_cast<u32>(entropy), n = num;
		_mix_pool_bytes(&e, sizeof e);
		_mix_pool_bytes(&n, sizeof n);
	}

	if (crng_ready())
		return;

	long delta = static_cast<long>(now - READ_ONCE(state->last_time));
	WRITE_ONCE(state->last_time, now);
	long delta2 = delta - READ_ONCE(state->last_delta);
	WRITE_ONCE(state->last_delta, delta);
	long delta3 = delta2 - READ_ONCE(state->last_delta2);
	WRITE_ONCE(state->last_delta2, delta2);

	auto mag = [](long v) { return static_cast<unsigned long>(v < 0 ? -v : v); };
	unsigned long d = mag(delta);
	if (mag(delta2) < d)
		d = mag(delta2);
	if (mag(delta3) < d)
		d = mag(delta3);
	unsigned int bits = fls_ul(d >> 1);
	if (bits > 11)
		bits = 11;

	// In an interrupt the fast pool's count carries the credit to the
	// mixing timer (which credits count / 64); the interrupt itself
	// adds the last 1.
	if (in_hardirq()) {
		unsigned int add = bits * 64 > 1 ? bits * 64 : 1;
		irq_randomness.count += add - 1;
	} else {
		_credit_init_bits(bits);
	}
}

void entropy_timer(struct timer_list *)
{
	if (!crng_ready())
		_credit_init_bits(1);
}

// Entropy from the jitter between a spinning loop and a timer: run while
// the generator waits for readiness.
void try_to_generate_entropy()
{
	struct timer_list timer;
	unsigned long entropy = random_get_entropy();

	if (random_get_entropy() == entropy)
		return;

	timer_setup(&timer, entropy_timer, 0);
	while (!crng_ready() && !signal_pending(current)) {
		if (!timer_pending(&timer))
			mod_timer(&timer, jiffies + 1);
		u32 e = static_cast<u32>(entropy);
		mix_pool_bytes(&e, sizeof e);
		schedule();
		entropy = random_get_entropy();
	}
	timer_delete_sync(&timer);
	u32 e = static_cast<u32>(entropy);
	mix_pool_bytes(&e, sizeof e);
}

int __init parse_trust_cpu(char *arg)
{
	return kstrtobool(arg, &trust_cpu);
}
early_param("random.trust_cpu", parse_trust_cpu);

int __init parse_trust_bootloader(char *arg)
{
	return kstrtobool(arg, &trust_bootloader);
}
early_param("random.trust_bootloader", parse_trust_bootloader);

} // namespace

extern "C" {

void mix_pool_bytes(const void *buf, size_t len)
{
	ovrin::spin_lock_irqsave_guard g(input_pool.lock);
	_mix_pool_bytes(buf, len);
}

// Fills the iterator with generator output; the count, or -EFAULT when
// nothing could be copied.  Long transfers yield every 4096 bytes and stop
// there on a pending signal.
ssize_t get_random_bytes_user(struct iov_iter *iter)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 block[CHACHA_BLOCK_SIZE];
	size_t ret = 0, copied;

	if (unlikely(!iov_iter_count(iter)))
		return 0;

	// The 32 bytes go over the key words: the key is gone before anything
	// reaches user memory.
	crng_make_state(chacha_state, reinterpret_cast<u8 *>(&chacha_state[4]), CHACHA_KEY_SIZE);
	if (iov_iter_count(iter) <= CHACHA_KEY_SIZE) {
		ret = copy_to_iter(&chacha_state[4], CHACHA_KEY_SIZE, iter);
		goto out_zero_chacha;
	}

	for (;;) {
		chacha20_block(chacha_state, block);
		copied = copy_to_iter(block, sizeof block, iter);
		ret += copied;
		if (!iov_iter_count(iter) || copied != sizeof block)
			break;
		static_assert(PAGE_SIZE % CHACHA_BLOCK_SIZE == 0);
		if (ret % PAGE_SIZE == 0) {
			if (signal_pending(current))
				break;
			_cond_resched();
		}
	}
	memzero_explicit(block, sizeof block);
out_zero_chacha:
	memzero_explicit(chacha_state, sizeof chacha_state);
	return ret ? static_cast<ssize_t>(ret) : -EFAULT;
}

void crng_reseed(void)
{
	u8 key[CHACHA_KEY_SIZE];

	extract_entropy(key);
	{
		ovrin::spin_lock_irqsave_guard g(base_crng.lock);
		memcpy(base_crng.key, key, sizeof base_crng.key);
		unsigned long next_gen = base_crng.generation + 1;
		if (next_gen == GENERATION_NONE)
			++next_gen;
		WRITE_ONCE(base_crng.generation, next_gen);
		WRITE_ONCE(base_crng.birth, jiffies);
		if (!crng_ready())
			WRITE_ONCE(crng_init, CRNG_READY);
	}
	memzero_explicit(key, sizeof key);
}

void _credit_init_bits(size_t bits)
{
	unsigned int orig, add, init_bits;

	if (!bits)
		return;
	add = bits < POOL_BITS ? static_cast<unsigned int>(bits) : POOL_BITS;
	{
		ovrin::spin_lock_irqsave_guard g(input_pool.lock);
		orig = input_pool.init_bits;
		init_bits = orig + add < POOL_BITS ? orig + add : POOL_BITS;
		input_pool.init_bits = init_bits;
	}

	if (orig < POOL_READY_BITS && init_bits >= POOL_READY_BITS) {
		crng_reseed();
		process_random_ready_list();
		wake_up_interruptible(&crng_init_wait);
		kill_fasync(&random_fasync_list, SIGIO, POLL_IN);
		pr_notice("random: crng init done\n");
		if (urandom_warning.missed)
			pr_notice("random: %d urandom warning(s) missed due to ratelimiting\n", urandom_warning.missed);
	} else if (orig < POOL_EARLY_BITS && init_bits >= POOL_EARLY_BITS) {
		ovrin::spin_lock_irqsave_guard g(base_crng.lock);
		if (crng_init == CRNG_EMPTY) {
			extract_entropy(base_crng.key);
			crng_init = CRNG_EARLY;
		}
	}
}

void random_reset_batches(void)
{
	batched_entropy_u32.position = ~0U;
	batched_entropy_u64.position = ~0U;
	crngs.generation = GENERATION_NONE;
}

void get_random_bytes(void *buf, int nbytes)
{
	if (nbytes > 0)
		_get_random_bytes(buf, static_cast<size_t>(nbytes));
}

u32 get_random_u32(void)
{
	return get_batched<u32>(batched_entropy_u32);
}

u64 get_random_u64(void)
{
	return get_batched<u64>(batched_entropy_u64);
}

int get_random_bytes_arch(void *, int)
{
	return 0;
}

bool rng_is_initialized(void)
{
	return crng_ready();
}

int wait_for_random_bytes(void)
{
	while (!crng_ready()) {
		try_to_generate_entropy();
		long ret = ___wait_event(crng_init_wait, ___wait_cond_timeout(crng_ready()), TASK_INTERRUPTIBLE, 0, HZ,
					 __ret = schedule_timeout(__ret));
		if (ret)
			return ret > 0 ? 0 : static_cast<int>(ret);
	}
	return 0;
}

int register_random_ready_notifier(struct notifier_block *nb)
{
	if (crng_ready())
		return -EALREADY;
	ovrin::spin_lock_irqsave_guard g(random_ready_chain_lock);
	return raw_notifier_chain_register(&random_ready_chain, nb);
}

__cold int unregister_random_ready_notifier(struct notifier_block *nb)
{
	ovrin::spin_lock_irqsave_guard g(random_ready_chain_lock);
	return raw_notifier_chain_unregister(&random_ready_chain, nb);
}

void add_device_randomness(const void *buf, size_t size)
{
	u32 entropy = counter_reading();
	ovrin::spin_lock_irqsave_guard g(input_pool.lock);
	_mix_pool_bytes(&entropy, sizeof entropy);
	_mix_pool_bytes(buf, size);
}

void add_interrupt_randomness(int irq)
{
	unsigned long entropy = random_get_entropy();
	struct pt_regs *regs = get_irq_regs();
	unsigned long ip =
		regs ? instruction_pointer(regs) : reinterpret_cast<unsigned long>(__builtin_return_address(0));

	fast_mix(irq_randomness.pool, static_cast<u32>(entropy),
		 static_cast<u32>(ip) ^ __builtin_bswap32(static_cast<u32>(irq)));
	unsigned int new_count = ++irq_randomness.count;

	if (new_count & MIX_INFLIGHT)
		return;
	if (new_count < 1024 && !time_is_before_jiffies(irq_randomness.last + HZ))
		return;

	irq_randomness.count |= MIX_INFLIGHT;
	if (!timer_pending(&irq_mix_timer)) {
		irq_mix_timer.expires = jiffies;
		add_timer_on(&irq_mix_timer, 0);
	}
}

void add_disk_randomness(struct gendisk *disk)
{
	if (!disk || !disk->random)
		return;
	add_timer_randomness(disk->random, 0x100 + MKDEV(disk->major, disk->first_minor));
}

void rand_initialize_disk(struct gendisk *disk)
{
	// A disk without the state only leaves its timings out.
	auto *state = static_cast<struct timer_rand_state *>(kzalloc(sizeof(struct timer_rand_state), GFP_KERNEL));
	if (state) {
		state->last_time = INITIAL_JIFFIES_32;
		disk->random = state;
	}
}

void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	// Auto-repeat carries nothing new.
	if (value == last_value)
		return;
	last_value = static_cast<unsigned char>(value);
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

void add_hwgenerator_randomness(const void *buf, size_t size, size_t entropy)
{
	mix_pool_bytes(buf, size);
	if (!crng_ready())
		_credit_init_bits(entropy);
	if (!kthread_should_stop() && crng_ready())
		schedule_timeout_interruptible(CRNG_RESEED_INTERVAL);
}

// The seed is mixed at once; whether it counts as entropy depends on
// "random.trust_bootloader", which the device-tree scan runs before, so
// the credit waits for random_init when it comes that early.
void add_bootloader_randomness(const void *buf, size_t size)
{
	mix_pool_bytes(buf, size);
	if (!random_options_known) {
		size_t bits = size * 8;
		bootloader_pending_bits = bits > POOL_BITS ? POOL_BITS : static_cast<unsigned int>(bits);
		return;
	}
	if (trust_bootloader && !crng_ready())
		_credit_init_bits(size * 8);
}

int __init random_init(const char *command_line)
{
	ktime_t now = ktime_get_real();

	for (int i = 0; i < 16; i++) {
		u32 e = counter_reading();
		_mix_pool_bytes(&e, sizeof e);
	}
	_mix_pool_bytes(&now, sizeof now);
	_mix_pool_bytes(ovrin_banner, strlen(ovrin_banner));
	_mix_pool_bytes(uts_release, strlen(uts_release));
	_mix_pool_bytes(uts_version, strlen(uts_version));
	_mix_pool_bytes(command_line, strlen(command_line));
	add_device_randomness(nullptr, 0);

	random_options_known = true;
	if (bootloader_pending_bits && trust_bootloader && !crng_ready())
		_credit_init_bits(bootloader_pending_bits);
	bootloader_pending_bits = 0;

	if (crng_ready())
		crng_reseed();
	// trust_cpu would credit the processor source's bytes: there are none.
	return 0;
}

} // extern "C"

extern "C" long sys_getrandom(user_ptr<char> ubuf, size_t len, unsigned int flags)
{
	struct iov_iter iter;
	struct iovec iov;

	if (flags & ~(GRND_NONBLOCK | GRND_RANDOM | GRND_INSECURE))
		return -EINVAL;
	// Asking for both the blocking pool and no blocking makes no sense.
	if ((flags & (GRND_INSECURE | GRND_RANDOM)) == (GRND_INSECURE | GRND_RANDOM))
		return -EINVAL;

	if (!crng_ready() && !(flags & GRND_INSECURE)) {
		if (flags & GRND_NONBLOCK)
			return -EAGAIN;
		int ret = wait_for_random_bytes();
		if (unlikely(ret))
			return ret;
	}

	ssize_t ret = import_single_range(READ, ubuf.cast<void>(), len, &iov, &iter);
	if (unlikely(ret))
		return ret;
	return get_random_bytes_user(&iter);
}

// Exported to modules.
EXPORT_SYMBOL_GPL(get_random_bytes);
