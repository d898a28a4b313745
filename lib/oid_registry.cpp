// The OID registry.  Its three tables (the content octets of every
// registered OID, their offsets, and a search table sorted by a one-byte
// hash) are computed at compile time from the dotted forms below, so the
// list is the only thing to edit.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/oid_registry.h>
#include <ovrin/sprintf.h>

namespace {

// In enumeration order.
constexpr const char *oid_dotted[OID__NR] = {
	"1.2.840.10040.4.3",
	"1.2.840.10040.4.1",
	"1.2.840.10045.4.1",
	"1.2.840.10045.2.1",
	"1.2.840.113549.1.1.1",
	"1.2.840.113549.1.1.2",
	"1.2.840.113549.1.1.3",
	"1.2.840.113549.1.1.4",
	"1.2.840.113549.1.1.5",
	"1.2.840.113549.1.1.11",
	"1.2.840.113549.1.1.12",
	"1.2.840.113549.1.1.13",
	"1.2.840.113549.1.1.14",
	"1.2.840.113549.1.7.1",
	"1.2.840.113549.1.7.2",
	"1.2.840.113549.1.9.1",
	"1.2.840.113549.1.9.3",
	"1.2.840.113549.1.9.4",
	"1.2.840.113549.1.9.5",
	"1.2.840.113549.1.9.15",
	"1.2.840.113549.1.9.16.2.11",
	"1.2.840.113549.2.2",
	"1.2.840.113549.2.4",
	"1.2.840.113549.2.5",
	"1.3.6.1.4.1.311.2.1.4",
	"1.3.6.1.4.1.311.2.1.11",
	"1.3.6.1.4.1.311.2.1.12",
	"1.3.6.1.4.1.311.2.1.15",
	"1.3.6.1.4.1.311.2.1.21",
	"1.3.6.1.4.1.311.16.4",
	"1.3.6.1.5.5.7.1.1",
	"1.3.14.3.2.26",
	"2.16.840.1.101.3.4.2.1",
	"2.16.840.1.101.3.4.2.2",
	"2.16.840.1.101.3.4.2.3",
	"2.16.840.1.101.3.4.2.4",
	"2.5.4.3",
	"2.5.4.4",
	"2.5.4.6",
	"2.5.4.7",
	"2.5.4.8",
	"2.5.4.10",
	"2.5.4.11",
	"2.5.4.12",
	"2.5.4.13",
	"2.5.4.41",
	"2.5.4.42",
	"2.5.4.43",
	"2.5.4.44",
	"2.5.29.14",
	"2.5.29.15",
	"2.5.29.17",
	"2.5.29.18",
	"2.5.29.19",
	"2.5.29.31",
	"2.5.29.32",
	"2.5.29.35",
	"2.5.29.37",
	"1.2.643.2.2.35.1",
	"1.2.643.2.2.35.2",
	"1.2.643.2.2.35.3",
	"1.2.643.7.1.1.1.1",
	"1.2.643.7.1.1.1.2",
	"1.2.643.7.1.1.2.2",
	"1.2.643.7.1.1.2.3",
	"1.2.643.7.1.1.3.2",
	"1.2.643.7.1.1.3.3",
	"1.2.643.7.1.2.1.1.1",
	"1.2.643.7.1.2.1.1.2",
	"1.2.643.7.1.2.1.1.3",
	"1.2.643.7.1.2.1.1.4",
	"1.2.643.7.1.2.1.2.1",
	"1.2.643.7.1.2.1.2.2",
	"1.2.643.7.1.2.1.2.3",
	"1.2.156.10197.1.301",
	"1.2.156.10197.1.401",
	"1.2.156.10197.1.501",
	"1.2.156.10197.1.504",
};

constexpr size_t kMaxOidLen = 16;

struct encoded_oid {
	unsigned char octets[kMaxOidLen];
	size_t len;
};

// The DER content octets of a dotted form: the first two arcs in one
// octet, each further arc in base 128, most significant group first.
constexpr encoded_oid encode(const char *s)
{
	unsigned long arcs[16] = {};
	size_t n = 0;
	for (;;) {
		unsigned long v = 0;
		while (*s >= '0' && *s <= '9')
			v = v * 10 + static_cast<unsigned long>(*s++ - '0');
		arcs[n++] = v;
		if (*s != '.')
			break;
		s++;
	}
	encoded_oid e = {};
	e.octets[e.len++] = static_cast<unsigned char>(arcs[0] * 40 + arcs[1]);
	for (size_t i = 2; i < n; i++) {
		unsigned char groups[5] = {};
		size_t g = 0;
		unsigned long v = arcs[i];
		do {
			groups[g++] = static_cast<unsigned char>(v & 0x7f);
			v >>= 7;
		} while (v);
		while (g > 1)
			e.octets[e.len++] = static_cast<unsigned char>(groups[--g] | 0x80);
		e.octets[e.len++] = groups[0];
	}
	return e;
}

constexpr unsigned char fold_hash(const unsigned char *p, size_t n)
{
	u32 hash = static_cast<u32>(n - 1);
	for (size_t i = 0; i < n; i++)
		hash += 33U * p[i];
	hash ^= hash >> 8 ^ hash >> 16 ^ hash >> 24;
	return static_cast<unsigned char>(hash & 0xff);
}

constexpr size_t total_octets()
{
	size_t n = 0;
	for (const char *s : oid_dotted)
		n += encode(s).len;
	return n;
}

constexpr size_t kOidDataLen = total_octets();
static_assert(kOidDataLen == 545);

struct search_entry {
	unsigned char hash;
	unsigned char oid;
};

struct registry {
	unsigned char data[kOidDataLen];
	u16 index[OID__NR + 1];
	search_entry search[OID__NR];
};

// Orders (hash, length, octets from the last one back): <0, 0 or >0.
constexpr int compare(const registry &r, const search_entry &e, unsigned char hash, const unsigned char *p, size_t n)
{
	if (e.hash != hash)
		return e.hash < hash ? -1 : 1;
	size_t start = r.index[e.oid];
	size_t len = r.index[e.oid + 1] - start;
	if (len != n)
		return len < n ? -1 : 1;
	for (size_t i = n; i-- > 0;) {
		if (r.data[start + i] != p[i])
			return r.data[start + i] < p[i] ? -1 : 1;
	}
	return 0;
}

constexpr registry build()
{
	registry r = {};
	size_t at = 0;
	for (size_t i = 0; i < OID__NR; i++) {
		encoded_oid e = encode(oid_dotted[i]);
		r.index[i] = static_cast<u16>(at);
		for (size_t j = 0; j < e.len; j++)
			r.data[at++] = e.octets[j];
	}
	r.index[OID__NR] = static_cast<u16>(at);
	for (size_t i = 0; i < OID__NR; i++) {
		size_t start = r.index[i];
		search_entry e = {fold_hash(r.data + start, r.index[i + 1] - start), static_cast<unsigned char>(i)};
		// Insertion sort: 78 entries, once, at compile time.
		size_t j = i;
		while (j > 0) {
			const search_entry &prev = r.search[j - 1];
			size_t ps = r.index[e.oid];
			if (compare(r, prev, e.hash, r.data + ps, r.index[e.oid + 1] - ps) <= 0)
				break;
			r.search[j] = prev;
			j--;
		}
		r.search[j] = e;
	}
	return r;
}

constexpr registry reg = build();

// Every OID is found through the table at compile time, so no two
// registered OIDs collide and the sort agrees with the search.
constexpr bool all_found()
{
	for (size_t i = 0; i < OID__NR; i++) {
		size_t lo = 0, hi = OID__NR, start = reg.index[i], n = reg.index[i + 1] - start;
		unsigned char hash = fold_hash(reg.data + start, n);
		bool found = false;
		while (lo < hi) {
			size_t mid = (lo + hi) / 2;
			int c = compare(reg, reg.search[mid], hash, reg.data + start, n);
			if (c > 0) {
				hi = mid;
			} else if (c < 0) {
				lo = mid + 1;
			} else {
				found = reg.search[mid].oid == i;
				break;
			}
		}
		if (!found)
			return false;
	}
	return true;
}
static_assert(all_found());

} // namespace

extern "C" enum OID look_up_OID(const void *data, size_t datasize)
{
	const unsigned char *octets = static_cast<const unsigned char *>(data);
	if (datasize == 0)
		return OID__NR;
	unsigned char hash = fold_hash(octets, datasize);
	size_t lo = 0, hi = OID__NR;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		int c = compare(reg, reg.search[mid], hash, octets, datasize);
		if (c > 0)
			hi = mid;
		else if (c < 0)
			lo = mid + 1;
		else
			return static_cast<enum OID>(reg.search[mid].oid);
	}
	return OID__NR;
}
EXPORT_SYMBOL(look_up_OID);

extern "C" int sprint_oid(const void *data, size_t datasize, char *buffer, size_t bufsize)
{
	const unsigned char *v = static_cast<const unsigned char *>(data);
	const unsigned char *end = v + datasize;
	int ret, count;

	if (v >= end)
		goto bad;
	{
		unsigned char n = *v++;
		ret = count = snprintf(buffer, bufsize, "%u.%u", n / 40, n % 40);
		if (static_cast<size_t>(count) >= bufsize)
			return -ENOBUFS;
		buffer += count;
		bufsize -= static_cast<size_t>(count);
	}
	while (v < end) {
		unsigned char n = *v++;
		unsigned long num = n & 0x7f;
		while (n & 0x80) {
			if (v >= end)
				goto bad;
			n = *v++;
			num = (num << 7) | (n & 0x7f);
		}
		count = snprintf(buffer, bufsize, ".%lu", num);
		ret += count;
		if (static_cast<size_t>(count) >= bufsize)
			return -ENOBUFS;
		buffer += count;
		bufsize -= static_cast<size_t>(count);
	}
	return ret;

bad:
	snprintf(buffer, bufsize, "(bad)");
	return -EBADMSG;
}
EXPORT_SYMBOL(sprint_oid);

extern "C" int sprint_OID(enum OID oid, char *buffer, size_t bufsize)
{
	BUG_ON(static_cast<unsigned int>(oid) >= OID__NR);
	size_t start = reg.index[oid];
	int ret = sprint_oid(reg.data + start, reg.index[oid + 1] - start, buffer, bufsize);
	BUG_ON(ret == -EBADMSG);
	return ret;
}
EXPORT_SYMBOL(sprint_OID);
