// Constant-time inequality: the OR of the XOR of every byte pair, with no
// early exit, and an unrolled form for the common 16-byte tags.
#include <ovrin/compiler.h>
#include <ovrin/memneq.h>

namespace {

// The optimizer must not learn the intermediate result and stop early.
template <class T>
inline T hide(T v)
{
	__asm__("" : "+r"(v));
	return v;
}

unsigned long memneq_generic(const u8 *a, const u8 *b, size_t size)
{
	unsigned long neq = 0;
	while (size > 0) {
		neq |= hide<unsigned long>(*a ^ *b);
		a++;
		b++;
		size--;
	}
	return neq;
}

unsigned long memneq_16(const u8 *a, const u8 *b)
{
	unsigned long neq = 0;
	for (int i = 0; i < 16; i += 4) {
		neq |= hide<unsigned long>(a[i] ^ b[i]);
		neq |= hide<unsigned long>(a[i + 1] ^ b[i + 1]);
		neq |= hide<unsigned long>(a[i + 2] ^ b[i + 2]);
		neq |= hide<unsigned long>(a[i + 3] ^ b[i + 3]);
	}
	return neq;
}

} // namespace

extern "C" noinline unsigned long __crypto_memneq(const void *a, const void *b, size_t size)
{
	const u8 *pa = static_cast<const u8 *>(a), *pb = static_cast<const u8 *>(b);
	if (size == 16)
		return memneq_16(pa, pb);
	return memneq_generic(pa, pb, size);
}
