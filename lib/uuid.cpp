// UUID and GUID generation and parsing.
#include <ovrin/errno.h>
#include <ovrin/prandom.h>
#include <ovrin/random.h>
#include <ovrin/uuid.h>

extern "C" {
constinit const u8 guid_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constinit const u8 uuid_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
}

namespace {

// Text positions of the 16 two-digit bytes.
constexpr u8 si[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Version 4 (random) in the given byte; the RFC 4122 variant in byte 8.
void mark_random(u8 *b, int version_byte)
{
	b[version_byte] = u8((b[version_byte] & 0x0f) | 0x40);
	b[8] = u8((b[8] & 0x3f) | 0x80);
}

} // namespace

extern "C" void generate_random_uuid(unsigned char uuid[16])
{
	get_random_bytes(uuid, 16);
	mark_random(uuid, 6);
}

extern "C" void generate_random_guid(unsigned char guid[16])
{
	get_random_bytes(guid, 16);
	mark_random(guid, 7);
}

extern "C" void uuid_gen(uuid_t *u)
{
	prandom_bytes(u->b, sizeof u->b);
	mark_random(u->b, 6);
}

extern "C" void guid_gen(guid_t *u)
{
	prandom_bytes(u->b, sizeof u->b);
	mark_random(u->b, 7);
}

extern "C" bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (hex_value(uuid[i]) < 0) {
			// Also stops at a NUL: nothing past it is read.
			return false;
		}
	}
	return true;
}

extern "C" int __uuid_parse(const char *uuid, u8 b[16], const u8 ei[16])
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;
	for (int i = 0; i < 16; i++)
		b[ei[i]] = u8(hex_value(uuid[si[i]]) << 4 | hex_value(uuid[si[i] + 1]));
	return 0;
}

extern "C" int uuid_parse(const char *uuid, uuid_t *u)
{
	return __uuid_parse(uuid, u->b, uuid_index);
}

extern "C" int guid_parse(const char *uuid, guid_t *u)
{
	return __uuid_parse(uuid, u->b, guid_index);
}
