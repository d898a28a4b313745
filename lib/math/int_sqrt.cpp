// Integer square roots, bit by bit from the highest power of four at or
// below the value: no multiplication or division.
#include <ovrin/bitops.h>
#include <ovrin/math.h>

namespace {

template <class T>
T isqrt(T x, int top_bit)
{
	T m = T(1) << (top_bit & ~1);
	T y = 0;
	while (m) {
		T b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}

} // namespace

extern "C" unsigned long int_sqrt(unsigned long x)
{
	if (x <= 1)
		return x;
	return isqrt<unsigned long>(x, fls(x) - 1);
}

extern "C" u32 int_sqrt64(u64 x)
{
	if (x <= 0xffffffffULL)
		return u32(int_sqrt(static_cast<unsigned long>(x)));
	return u32(isqrt<u64>(x, fls64(x) - 1));
}
