// Hexadecimal digits and byte strings, and MAC addresses in colon form.
#include <ovrin/errno.h>
#include <ovrin/hex.h>
#include <ovrin/sprintf.h>

extern "C" int hex_to_bin(unsigned char ch)
{
	// A mask from the signs of two range differences: all ones inside the
	// range, zero outside (both differences are small), so the value is
	// computed without a branch on the character.
	int c = ch;
	int cu = ch & 0xdf; // letters in upper case
	int digit = ((c - '9' - 1) & ('0' - 1 - c)) >> 8;
	int letter = ((cu - 'F' - 1) & ('A' - 1 - cu)) >> 8;
	return -1 + ((c - '0' + 1) & digit) + ((cu - 'A' + 11) & letter);
}

extern "C" int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin(static_cast<unsigned char>(*src++));
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin(static_cast<unsigned char>(*src++));
		if (lo < 0)
			return -EINVAL;
		*dst++ = static_cast<u8>((hi << 4) | lo);
	}
	return 0;
}

extern "C" char *bin2hex(char *dst, const void *src, size_t count)
{
	const unsigned char *p = static_cast<const unsigned char *>(src);
	while (count--) {
		*dst++ = hex_asc[*p >> 4];
		*dst++ = hex_asc[*p & 15];
		p++;
	}
	return dst;
}

extern "C" bool mac_pton(const char *s, u8 *mac)
{
	constexpr int ETH_ALEN = 6;
	// Checked whole first, so a bad text leaves mac untouched.
	for (int i = 0; i < ETH_ALEN; i++) {
		if (hex_to_bin(static_cast<unsigned char>(s[i * 3])) < 0 ||
		    hex_to_bin(static_cast<unsigned char>(s[i * 3 + 1])) < 0)
			return false;
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return false;
	}
	for (int i = 0; i < ETH_ALEN; i++)
		mac[i] = static_cast<u8>((hex_to_bin(static_cast<unsigned char>(s[i * 3])) << 4) |
					 hex_to_bin(static_cast<unsigned char>(s[i * 3 + 1])));
	return true;
}
