// A table-set encoder for AppArmor automata tests and benchmarks: a small
// automaton laid out the way a policy compiler lays one out, written as the
// big-endian blob the kernel reads, with knobs that spoil the encoding.
#pragma once

#include <ovrin/string.h>
#include <ovrin/types.h>

#include "security/apparmor/match.h"

namespace aadfa_test {

constexpr u32 max_states = 64;
constexpr u32 nclasses = 6;
constexpr u32 max_trans = max_states * nclasses + 256;

// A small automaton written the way a compiler writes one: an equivalence
// table maps x y z a b to classes 1-5, state i owns the slots from i * 6,
// and the transition tables end 256 slots past the last state's first slot.
// The knobs below spoil the encoding for the cases that must be refused.
struct fixture {
	u32 states = 0;
	u16 hflags = 0;
	u32 accept[max_states] = {};
	u32 base[max_states] = {};
	u16 def[max_states] = {};
	u16 next[max_trans] = {};
	u16 check[max_trans] = {};
	u32 trans = 0;

	u32 magic = YYTH_MAGIC;
	u32 hsize = 24;
	u16 accept_width = 4;
	u32 ec_count = 256;
	int extra_id = -1;
	u16 extra_width = 1;
	u32 extra_count = 1;
	bool drop_base = false;
	u32 stray = 0;
	u32 cut = 0; // when non-zero, the blob's length
	u32 short_by = 0;

	static u32 cls(char c)
	{
		switch (c) {
		case 'x':
			return 1;
		case 'y':
			return 2;
		case 'z':
			return 3;
		case 'a':
			return 4;
		case 'b':
			return 5;
		default:
			return 0;
		}
	}

	void init(u32 n, u16 flags = 0)
	{
		*this = fixture();
		states = n;
		hflags = flags;
		trans = n * nclasses + 256;
		for (u32 i = 0; i < n; i++)
			base[i] = i * nclasses;
	}

	void edge(u32 from, char c, u32 to)
	{
		u32 p = (base[from] & BASE_INDEX_MASK) + cls(c);
		check[p] = u16(from);
		next[p] = u16(to);
	}

	// A state with no slot of its own for a byte asks its parent.
	void parent(u32 state, u32 of)
	{
		base[state] |= MATCH_FLAG_DIFF_ENCODE;
		def[state] = u16(of);
	}

	struct writer {
		u8 *b;
		size_t pos;
		void be16(u32 v)
		{
			b[pos++] = u8(v >> 8);
			b[pos++] = u8(v);
		}
		void be32(u32 v)
		{
			be16(v >> 16);
			be16(v & 0xffff);
		}
		template <typename F>
		void table(u16 id, u16 width, u32 count, F value)
		{
			size_t start = pos;
			be16(id);
			be16(width);
			be32(0);
			be32(count);
			for (u32 i = 0; i < count; i++) {
				u32 v = value(i);
				if (width == 1)
					b[pos++] = u8(v);
				else if (width == 2)
					be16(v);
				else if (width == 4)
					be32(v);
				else
					pos += width;
			}
			pos = start + ((pos - start + 7) & ~size_t(7));
		}
	};

	size_t encode(u8 *out, size_t room)
	{
		memset(out, 0, room);
		writer w{out, 0};
		w.be32(magic);
		w.be32(hsize);
		w.be32(0);
		w.be16(hflags);
		w.pos = 24;
		w.table(1, accept_width, states, [&](u32 i) { return accept[i]; });
		w.table(7, 4, states, [](u32) { return 0u; });
		if (!drop_base)
			w.table(2, 4, states, [&](u32 i) { return base[i]; });
		w.table(4, 2, states, [&](u32 i) { return def[i]; });
		w.table(5, 1, ec_count, [](u32 i) { return cls(char(i)); });
		w.table(8, 2, trans, [&](u32 i) { return next[i]; });
		w.table(3, 2, trans, [&](u32 i) { return check[i]; });
		if (extra_id >= 0)
			w.table(u16(extra_id), extra_width, extra_count, [](u32) { return 0u; });
		w.pos += stray;
		return cut ? cut : w.pos - short_by;
	}
};

} // namespace aadfa_test
