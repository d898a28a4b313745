// A writer of AppArmor policy streams for tests and benchmarks: elements
// as a policy compiler packs them (little-endian, optional name tags),
// automata from the table-set encoder placed on 8-byte boundaries, and the
// fixed parts of a profile, so that a case spells out only what it varies.
#pragma once

#include <ovrin/err.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

#include "apparmor_dfa_fixture.h"
#include "security/apparmor/policy_unpack.h"

namespace aapol_test {

struct stream {
	u8 b[8192] = {};
	size_t len = 0;

	void reset() { len = 0; }
	void byte(u32 v) { b[len++] = u8(v); }
	void le16(u32 v)
	{
		byte(v);
		byte(v >> 8);
	}
	void le32(u32 v)
	{
		le16(v & 0xffff);
		le16(v >> 16);
	}
	void le64(u64 v)
	{
		le32(u32(v));
		le32(u32(v >> 32));
	}
	void raw(const void *p, size_t n)
	{
		memcpy(b + len, p, n);
		len += n;
	}
	void tag(const char *name)
	{
		if (!name)
			return;
		byte(AA_NAME);
		le16(u32(strlen(name) + 1));
		raw(name, strlen(name) + 1);
	}
	void u8v(u32 v, const char *name = nullptr)
	{
		tag(name);
		byte(AA_U8);
		byte(v);
	}
	void u32v(u32 v, const char *name = nullptr)
	{
		tag(name);
		byte(AA_U32);
		le32(v);
	}
	void u64v(u64 v, const char *name = nullptr)
	{
		tag(name);
		byte(AA_U64);
		le64(v);
	}
	// n bytes of s, which should end in the NUL.
	void strn(const char *s, size_t n, const char *name = nullptr)
	{
		tag(name);
		byte(AA_STRING);
		le16(u32(n));
		raw(s, n);
	}
	void str(const char *s, const char *name = nullptr) { strn(s, strlen(s) + 1, name); }
	void blob(const void *p, u32 n, const char *name = nullptr)
	{
		tag(name);
		byte(AA_BLOB);
		le32(n);
		raw(p, n);
	}
	void open(const char *name = nullptr)
	{
		tag(name);
		byte(AA_STRUCT);
	}
	void close() { byte(AA_STRUCTEND); }
	void array(u32 n, const char *name = nullptr)
	{
		tag(name);
		byte(AA_ARRAY);
		le16(n);
	}
	void array_end() { byte(AA_ARRAYEND); }

	// An automaton blob, padded inside so that its tables start on an
	// 8-byte boundary of the stream.
	void dfa(aadfa_test::fixture &f)
	{
		alignas(8) static u8 tables[4096];
		size_t n = f.encode(tables, sizeof(tables));
		tag("aadfa");
		byte(AA_BLOB);
		size_t at = len + 4;
		size_t pad = (8 - at % 8) % 8;
		le32(u32(n + pad));
		for (size_t i = 0; i < pad; i++)
			byte(0);
		raw(tables, n);
	}

	// The header of a stream or of a later profile.
	void header(u32 version = 5, const char *ns = nullptr)
	{
		u32v(version, "version");
		if (ns)
			str(ns, "namespace");
	}
	// A profile's opening: its name, and flags (hat, mode, audit).
	void begin(const char *name = "p", u32 mode = 0, u32 hat = 0, u32 audit = 0)
	{
		open("profile");
		str(name);
		flags(mode, hat, audit);
	}
	void flags(u32 mode = 0, u32 hat = 0, u32 audit = 0)
	{
		open("flags");
		u32v(hat);
		u32v(mode);
		u32v(audit);
		close();
	}
	// The low capability words.
	void caps(u32 allow = 0, u32 audit = 0, u32 quiet = 0)
	{
		u32v(allow);
		u32v(audit);
		u32v(quiet);
		u32v(0);
	}
	// A whole minimal profile.
	void profile(const char *name = "p", u32 mode = 0)
	{
		begin(name, mode);
		caps();
		close();
	}
};

// A load record holding what s wrote.
inline struct aa_loaddata *loaddata_of(const stream &s)
{
	struct aa_loaddata *d = aa_loaddata_alloc(s.len);
	if (!IS_ERR(d)) {
		memcpy(d->data, s.b, s.len);
		d->size = s.len;
	}
	return d;
}

// A small automaton with states 0-3: the byte 2 (the file class) leads
// from 1 to 2; 3 carries the accept word given.
inline void small_dfa(aadfa_test::fixture &f, u32 accept3 = 0)
{
	f.init(4);
	f.edge(1, '\x02', 2);
	f.edge(2, 'x', 3);
	f.accept[3] = accept3;
}

} // namespace aapol_test
