// Pointer extensions for network identities: IPv4 and IPv6 addresses (also
// inside socket addresses), MAC addresses and UUIDs.
#include <ovrin/ctype.h>
#include <ovrin/string.h>

#include "vsprintf_internal.h"
#include "vsprintf_pointer.h"

namespace vsprintf_detail {

namespace {

// Socket address layouts, fixed by the user ABI; ports and addresses are in
// network byte order.
constexpr u16 AF_INET = 2;
constexpr u16 AF_INET6 = 10;

struct sockaddr_in {
	u16 sin_family;
	u16 sin_port;
	u8 sin_addr[4];
	u8 pad[8];
};

struct sockaddr_in6 {
	u16 sin6_family;
	u16 sin6_port;
	u8 sin6_flowinfo[4];
	u8 sin6_addr[16];
	u32 sin6_scope_id;
};

inline unsigned be16_at(const u8 *p)
{
	return (unsigned(p[0]) << 8) | p[1];
}

inline u32 be32_at(const u8 *p)
{
	return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3];
}

constexpr printf_spec dec_spec()
{
	printf_spec s = {};
	s.base = 10;
	s.field_width = -1;
	s.precision = -1;
	return s;
}

// Dotted quad; fmt is "I4" or "i4" optionally followed by the byte order.
char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;
	// The host is little-endian: "h" is the same as "l".
	if (fmt[2] == 'h' || fmt[2] == 'l') {
		index = 3;
		step = -1;
	}
	for (int i = 0; i < 4; i++) {
		char temp[4];
		int digits = static_cast<int>(put_dec(temp, addr[index]) - temp);
		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, addr[2 * i]);
		p = hex_byte_pack(p, addr[2 * i + 1]);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

char *ip6_compressed_string(char *p, const u8 *addr)
{
	u32 w2 = be32_at(addr + 8);
	bool zero_top = !be32_at(addr) && !be32_at(addr + 4);
	// IPv4-mapped and ISATAP addresses end in a dotted quad.
	bool use_ipv4 = (zero_top && w2 == 0x0000ffff) || w2 == 0x00005efe || w2 == 0x02005efe;
	int range = use_ipv4 ? 6 : 8;

	// The longest run of at least two zero groups; the first of equals wins.
	int longest = 1, colonpos = -1;
	for (int i = 0; i < range; i++) {
		int len = 0;
		for (int j = i; j < range && !be16_at(addr + 2 * j); j++)
			len++;
		if (len > longest) {
			longest = len;
			colonpos = i;
		}
	}

	bool needcolon = false;
	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		// Hexadecimal without leading zeros.
		unsigned word = be16_at(addr + 2 * i);
		bool started = false;
		for (int shift = 12; shift >= 0; shift -= 4) {
			unsigned d = (word >> shift) & 0xf;
			if (d || started || shift == 0) {
				*p++ = hex_asc[d];
				started = true;
			}
		}
		needcolon = true;
	}
	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

char *ip6_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];
	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];
	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

char *ip6_addr_string_sa(char *buf, char *end, const sockaddr_in6 *sa, struct printf_spec spec, const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/123456789") + sizeof("%1234567890")];
	char *p = ip6_addr, *pend = ip6_addr + sizeof(ip6_addr);
	const char fmt6[3] = {fmt[0], '6', 0};

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'f':
			have_f = true;
			break;
		case 's':
			have_s = true;
			break;
		case 'c':
			have_c = true;
			break;
		}
	}
	bool brackets = have_p || have_s || have_f;
	if (brackets)
		*p++ = '[';
	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(p, sa->sin6_addr);
	else
		p = ip6_string(p, sa->sin6_addr, fmt6);
	if (brackets)
		*p++ = ']';
	if (have_p) {
		*p++ = ':';
		p = number(p, pend, be16_at(reinterpret_cast<const u8 *>(&sa->sin6_port)), dec_spec());
	}
	if (have_f) {
		*p++ = '/';
		p = number(p, pend, be32_at(sa->sin6_flowinfo) & 0x0fffffff, dec_spec());
	}
	if (have_s) {
		*p++ = '%';
		p = number(p, pend, sa->sin6_scope_id, dec_spec());
	}
	*p = '\0';
	return string_nocheck(buf, end, ip6_addr, spec);
}

char *ip4_addr_string_sa(char *buf, char *end, const sockaddr_in *sa, struct printf_spec spec, const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char *pend = ip4_addr + sizeof(ip4_addr);
	char fmt4[3] = {fmt[0], '4', 0};

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}
	char *p = ip4_string(ip4_addr, sa->sin_addr, fmt4);
	if (have_p) {
		*p++ = ':';
		p = number(p, pend, be16_at(reinterpret_cast<const u8 *>(&sa->sin_port)), dec_spec());
	}
	*p = '\0';
	return string_nocheck(buf, end, ip4_addr, spec);
}

} // namespace

char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;
	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'S': {
		u16 family;
		memcpy(&family, ptr, sizeof(family));
		if (family == AF_INET)
			return ip4_addr_string_sa(buf, end, static_cast<const sockaddr_in *>(ptr), spec, fmt);
		if (family == AF_INET6)
			return ip6_addr_string_sa(buf, end, static_cast<const sockaddr_in6 *>(ptr), spec, fmt);
		return error_string(buf, end, "(einval)", spec);
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

char *mac_address_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator = ':';
	bool reversed = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] == 'F')
		separator = '-';
	else if (fmt[1] == 'R')
		reversed = true;
	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, addr[reversed ? 5 - i : i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	// "l"/"L": the first three fields are little-endian.
	static constexpr u8 guid_index[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
	static constexpr u8 uuid_index[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = uuid_index;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	switch (fmt[1]) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = guid_index;
		break;
	case 'B':
		uc = true;
		break;
	}
	for (int i = 0; i < 16; i++) {
		p = uc ? hex_byte_pack_upper(p, addr[index[i]]) : hex_byte_pack(p, addr[index[i]]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, spec);
}

} // namespace vsprintf_detail
