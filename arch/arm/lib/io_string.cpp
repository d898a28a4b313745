// String I/O: blocks of bytes, halfwords or words moved between memory and
// one device data register (a FIFO port).  The register is accessed exactly
// count times, in order, at the requested width; the memory side works in
// whole words whatever the buffer's alignment (the core has no unaligned
// word access), so a misaligned buffer is reached through aligned words
// assembled from, or cut into, the elements.  No barriers are added.
#include <asm/io.h>

namespace {

// The buffer may be any type: stores here must not be assumed apart from
// the caller's own accesses.
typedef u32 __attribute__((may_alias)) word;
typedef u16 __attribute__((may_alias)) half;

inline u8 rd8(const volatile void __iomem *a)
{
	return *static_cast<const volatile u8 *>(a);
}
inline u16 rd16(const volatile void __iomem *a)
{
	return *static_cast<const volatile u16 *>(a);
}
inline u32 rd32(const volatile void __iomem *a)
{
	return *static_cast<const volatile u32 *>(a);
}
inline void wr8(volatile void __iomem *a, u8 v)
{
	*static_cast<volatile u8 *>(a) = v;
}
inline void wr16(volatile void __iomem *a, u16 v)
{
	*static_cast<volatile u16 *>(a) = v;
}
inline void wr32(volatile void __iomem *a, u32 v)
{
	*static_cast<volatile u32 *>(a) = v;
}

// Four bytes read from the register, first in bits 7..0.
inline u32 rd8x4(const volatile void __iomem *a)
{
	u32 v = rd8(a);
	v |= u32(rd8(a)) << 8;
	v |= u32(rd8(a)) << 16;
	return v | u32(rd8(a)) << 24;
}

inline void wr8x4(volatile void __iomem *a, u32 v)
{
	for (int i = 0; i < 4; i++, v >>= 8)
		wr8(a, u8(v));
}

// Two halfwords read from the register, first in bits 15..0.
inline u32 rd16x2(const volatile void __iomem *a)
{
	u32 v = rd16(a);
	return v | u32(rd16(a)) << 16;
}

inline void wr16x2(volatile void __iomem *a, u32 v)
{
	wr16(a, u16(v));
	wr16(a, u16(v >> 16));
}

// The low n bytes of v to p, one store each (the ends of a misaligned run).
inline u8 *put_bytes(u8 *p, u32 v, unsigned n)
{
	for (; n; n--, v >>= 8)
		*p++ = u8(v);
	return p;
}

inline unsigned long misalign(const void *p)
{
	return reinterpret_cast<unsigned long>(p) & 3;
}

// count whole words to an aligned buffer, each made by get: four at a time
// (one four-word store), then two, then one.  Returns the end.
template <class Get>
word *get_words(word *w, unsigned count, Get get)
{
	for (; count >= 4; count -= 4, w += 4) {
		u32 a = get(), b = get(), c = get(), d = get();
		w[0] = a;
		w[1] = b;
		w[2] = c;
		w[3] = d;
	}
	if (count & 2) {
		u32 a = get(), b = get();
		w[0] = a;
		w[1] = b;
		w += 2;
	}
	if (count & 1)
		*w++ = get();
	return w;
}

// The mirror image: count words from an aligned buffer, each handed to put.
template <class Put>
const word *put_words(const word *w, unsigned count, Put put)
{
	for (; count >= 4; count -= 4, w += 4) {
		u32 a = w[0], b = w[1], c = w[2], d = w[3];
		put(a);
		put(b);
		put(c);
		put(d);
	}
	if (count & 2) {
		u32 a = w[0], b = w[1];
		put(a);
		put(b);
		w += 2;
	}
	if (count & 1)
		put(*w++);
	return w;
}

} // namespace

extern "C" void __raw_readsb(const volatile void __iomem *addr, void *data, int bytelen)
{
	if (bytelen <= 0)
		return;
	unsigned n = unsigned(bytelen);
	auto *p = static_cast<u8 *>(data);
	if (unsigned long mis = misalign(p)) {
		unsigned head = 4 - mis < n ? 4 - mis : n;
		n -= head;
		while (head--)
			*p++ = rd8(addr);
	}
	word *w = get_words(reinterpret_cast<word *>(p), n / 4, [addr] { return rd8x4(addr); });
	p = reinterpret_cast<u8 *>(w);
	for (n &= 3; n; n--)
		*p++ = rd8(addr);
}

extern "C" void __raw_writesb(volatile void __iomem *addr, const void *data, int bytelen)
{
	if (bytelen <= 0)
		return;
	unsigned n = unsigned(bytelen);
	auto *p = static_cast<const u8 *>(data);
	if (unsigned long mis = misalign(p)) {
		unsigned head = 4 - mis < n ? 4 - mis : n;
		n -= head;
		while (head--)
			wr8(addr, *p++);
	}
	const word *w = put_words(reinterpret_cast<const word *>(p), n / 4, [addr](u32 v) { wr8x4(addr, v); });
	p = reinterpret_cast<const u8 *>(w);
	for (n &= 3; n; n--)
		wr8(addr, *p++);
}

extern "C" void __raw_readsw(const volatile void __iomem *addr, void *data, int count)
{
	if (count <= 0)
		return;
	unsigned n = unsigned(count);
	auto *p = static_cast<u8 *>(data);
	unsigned long mis = misalign(p);
	if (mis & 1) {
		// Odd buffer: each halfword's high byte is carried into the
		// next store, so that the stores are aligned.
		u32 v = rd16(addr);
		*p++ = u8(v);
		u32 carry = v >> 8;
		n--;
		if (n && mis == 1) { // now two bytes short of a word
			v = rd16(addr);
			*reinterpret_cast<half *>(p) = u16(carry | (v & 0xff) << 8);
			p += 2;
			carry = v >> 8;
			n--;
		}
		auto *w = reinterpret_cast<word *>(p);
		for (; n >= 2; n -= 2) {
			u32 a = rd16(addr), b = rd16(addr);
			*w++ = carry | a << 8 | (b & 0xff) << 24;
			carry = b >> 8;
		}
		p = reinterpret_cast<u8 *>(w);
		if (n) {
			v = rd16(addr);
			*p++ = u8(carry);
			*p++ = u8(v);
			carry = v >> 8;
		}
		*p = u8(carry);
		return;
	}
	if (mis) {
		*reinterpret_cast<half *>(p) = rd16(addr);
		p += 2;
		n--;
	}
	word *w = get_words(reinterpret_cast<word *>(p), n / 2, [addr] { return rd16x2(addr); });
	if (n & 1)
		*reinterpret_cast<half *>(w) = rd16(addr);
}

extern "C" void __raw_writesw(volatile void __iomem *addr, const void *data, int count)
{
	if (count <= 0)
		return;
	unsigned n = unsigned(count);
	auto *p = static_cast<const u8 *>(data);
	unsigned long mis = misalign(p);
	if (mis & 1) {
		// Odd buffer: the halfwords are cut out of the aligned words
		// that hold them, the first read at the rounded-down address.
		auto *w = reinterpret_cast<const word *>(p - mis);
		u32 carry = *w++ >> (8 * mis); // 3 bytes (mis 1) or 1 (mis 3)
		if (mis == 1) {
			wr16(addr, u16(carry));
			carry >>= 16;
			n--;
		}
		for (; n >= 2; n -= 2) {
			u32 v = *w++;
			wr16(addr, u16(carry | v << 8));
			wr16(addr, u16(v >> 8));
			carry = v >> 24;
		}
		if (n)
			wr16(addr, u16(carry | *w << 8));
		return;
	}
	if (mis) {
		wr16(addr, *reinterpret_cast<const half *>(p));
		p += 2;
		n--;
	}
	const word *w = put_words(reinterpret_cast<const word *>(p), n / 2, [addr](u32 v) { wr16x2(addr, v); });
	if (n & 1)
		wr16(addr, *reinterpret_cast<const half *>(w));
}

extern "C" void __raw_readsl(const volatile void __iomem *addr, void *data, int count)
{
	if (count <= 0)
		return;
	unsigned n = unsigned(count);
	auto *p = static_cast<u8 *>(data);
	if (unsigned long mis = misalign(p)) {
		// The first value's bytes up to the word boundary go singly;
		// then each word joins the carried bytes of one value with the
		// start of the next.
		unsigned head = 4 - mis, lo = 8 * head, hi = 8 * mis;
		u32 v = rd32(addr);
		p = put_bytes(p, v, head);
		u32 carry = v >> lo;
		auto *w = reinterpret_cast<word *>(p);
		while (--n) {
			v = rd32(addr);
			*w++ = carry | v << hi;
			carry = v >> lo;
		}
		put_bytes(reinterpret_cast<u8 *>(w), carry, mis);
		return;
	}
	get_words(reinterpret_cast<word *>(p), n, [addr] { return rd32(addr); });
}

extern "C" void __raw_writesl(volatile void __iomem *addr, const void *data, int count)
{
	if (count <= 0)
		return;
	unsigned n = unsigned(count);
	auto *p = static_cast<const u8 *>(data);
	if (unsigned long mis = misalign(p)) {
		unsigned lo = 8 * mis, hi = 8 * (4 - mis);
		auto *w = reinterpret_cast<const word *>(p - mis);
		u32 carry = *w++ >> lo;
		for (; n; n--) {
			u32 v = *w++;
			wr32(addr, carry | v << hi);
			carry = v >> lo;
		}
		return;
	}
	put_words(reinterpret_cast<const word *>(p), n, [addr](u32 v) { wr32(addr, v); });
}
