// BTF blobs for the tests, built record by record, and one load of a
// blob through bpf(BPF_BTF_LOAD) with its log.
#pragma once

#include "bpf_fixture.h"
#include "bpf_maps.h"

#include <ovrin/btf.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>

namespace bpftest {

// A blob put together record by record: the header, the type section,
// then the names (the first name is the empty one at offset 0).
struct blob {
	static constexpr u32 max_words = 512;
	static constexpr u32 max_strs = 1024;
	// The records and names (3 KiB) are not on the runner's stack: the
	// verifier's and the loader's calls under a case need that room.
	u32 *words = static_cast<u32 *>(kmalloc(max_words * sizeof(u32), GFP_KERNEL));
	u32 nwords = 0;
	char *strs = static_cast<char *>(kmalloc(max_strs, GFP_KERNEL));
	u32 slen = 1;
	u8 *out = nullptr;
	u32 size = 0;

	blob()
	{
		BUG_ON(!words || !strs);
		strs[0] = 0;
	}
	~blob()
	{
		kvfree(out);
		kfree(words);
		kfree(strs);
	}
	blob(const blob &) = delete;
	blob &operator=(const blob &) = delete;

	u32 str(const char *s)
	{
		u32 off = slen;
		u32 n = u32(strlen(s)) + 1;
		BUG_ON(slen + n > max_strs);
		memcpy(strs + slen, s, n);
		slen += n;
		return off;
	}
	blob &w(u32 word)
	{
		BUG_ON(nwords == max_words);
		words[nwords++] = word;
		return *this;
	}
	// The common part of a record.
	blob &t(u32 name, u32 kind, u32 vlen, u32 size_or_type, bool kflag = false)
	{
		return w(name).w(BTF_INFO_ENC(kind, kflag, vlen)).w(size_or_type);
	}
	blob &int_t(u32 name, u32 bytes, u32 bits, u32 encoding = BTF_INT_SIGNED)
	{
		return t(name, BTF_KIND_INT, 0, bytes).w(encoding << 24 | bits);
	}
	// Lays the blob out: the header says what the sections are.
	struct btf_header *build(u32 extra = 0)
	{
		u32 tlen = nwords * 4;
		size = 24 + tlen + slen + extra;
		kvfree(out);
		out = static_cast<u8 *>(kvzalloc(size, GFP_KERNEL));
		BUG_ON(!out);
		auto *h = reinterpret_cast<struct btf_header *>(out);
		*h = {.magic = BTF_MAGIC,
		      .version = 1,
		      .flags = 0,
		      .hdr_len = 24,
		      .type_off = 0,
		      .type_len = tlen,
		      .str_off = tlen,
		      .str_len = slen + extra};
		memcpy(out + 24, words, tlen);
		memcpy(out + 24 + tlen, strs, slen);
		return h;
	}
};

// One load with its log; the descriptor closed at the end.
struct loaded {
	long ret;
	char *log;

	explicit loaded(const void *data, u32 size, u32 log_size = 4096, u32 level = 1)
	{
		log = static_cast<char *>(kzalloc(log_size ? log_size : 1, GFP_KERNEL));
		union bpf_attr attr = {};
		attr.btf = reinterpret_cast<unsigned long>(data);
		attr.btf_size = size;
		if (level) {
			attr.btf_log_level = level;
			attr.btf_log_size = log_size;
			attr.btf_log_buf = reinterpret_cast<unsigned long>(log);
		}
		ret = bpf(BPF_BTF_LOAD, &attr);
	}
	explicit loaded(blob &b) : loaded(b.out, b.size) {}
	~loaded()
	{
		if (ret >= 0)
			close_fd(unsigned(ret));
		kfree(log);
		settle();
	}
	loaded(const loaded &) = delete;
	loaded &operator=(const loaded &) = delete;

	bool logged(const char *text) const { return strstr(log, text) != nullptr; }
	struct btf *object() const
	{
		struct btf *btf = btf_get_by_fd(int(ret));
		BUG_ON(IS_ERR(btf));
		btf_put(btf); // the descriptor keeps it
		return btf;
	}
};

// The int every fixture starts with: type 1, "int", 4 bytes, signed.
inline u32 base(blob &b)
{
	b.int_t(b.str("int"), 4, 32);
	return 1;
}

} // namespace bpftest
