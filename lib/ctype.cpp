// The character-class table: Latin-1, one flag byte per character.
#include <ovrin/ctype.h>

namespace {

constexpr unsigned char classify(unsigned c)
{
	if (c < 0x20)
		return _C | (c >= 0x09 && c <= 0x0d ? _S : 0);
	if (c == 0x20 || c == 0xa0)
		return _S | _SP;
	if (c == 0x7f)
		return _C;
	if (c >= '0' && c <= '9')
		return _D;
	if (c >= 'A' && c <= 'Z')
		return _U | (c <= 'F' ? _X : 0);
	if (c >= 'a' && c <= 'z')
		return _L | (c <= 'f' ? _X : 0);
	if (c < 0x80)
		return _P;
	if (c < 0xa0)
		return 0;
	if (c == 0xd7 || c == 0xf7)
		return _P;
	if (c >= 0xc0 && c <= 0xde)
		return _U;
	if (c >= 0xdf)
		return _L;
	return _P;
}

struct table {
	unsigned char v[256];
	constexpr table() : v()
	{
		for (unsigned c = 0; c < 256; c++)
			v[c] = classify(c);
	}
};

constexpr table ctype_table;

static_assert(ctype_table.v[' '] == (_S | _SP) && ctype_table.v['\t'] == (_C | _S));
static_assert(ctype_table.v['a'] == (_L | _X) && ctype_table.v['G'] == _U);
static_assert(ctype_table.v[0x85] == 0 && ctype_table.v[0xd7] == _P && ctype_table.v[0xdf] == _L);

} // namespace

extern "C" {
constinit const unsigned char _ctype[256] = {
#define R(i) ctype_table.v[i], ctype_table.v[i + 1], ctype_table.v[i + 2], ctype_table.v[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
	R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R
};
}
