// The archives of cpio_fixtures.S, as (start, length) pairs, and a builder
// for small broken archives made in the test itself.
#pragma once

#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

#define CPIO_FIXTURE(name) extern "C" char name##_begin[], name##_end[];
CPIO_FIXTURE(cpio_tree)
CPIO_FIXTURE(cpio_tree_gz)
CPIO_FIXTURE(cpio_tree_xz)
CPIO_FIXTURE(cpio_tree_zst)
CPIO_FIXTURE(cpio_tree_bz2)
CPIO_FIXTURE(cpio_junk_gz)
CPIO_FIXTURE(cpio_junk_xz)
CPIO_FIXTURE(cpio_junk_zst)
CPIO_FIXTURE(cpio_cut_gz)
CPIO_FIXTURE(cpio_cut_xz)
CPIO_FIXTURE(cpio_cut_zst)
#undef CPIO_FIXTURE

struct blob {
	char *data;
	unsigned long len;
};

#define FIXTURE(name) (blob{name##_begin, static_cast<unsigned long>(name##_end - name##_begin)})

// A "newc" archive built entry by entry.
class cpio_writer {
public:
	// namesize counts the NUL; the name is cut or NUL-padded to it.
	cpio_writer &entry(const char *magic, unsigned long mode, const char *name, unsigned long namesize,
			   const char *data = "", unsigned long ino = 0, unsigned long nlink = 1)
	{
		size_t dlen = strlen(data);
		len_ += size_t(scnprintf(buf_ + len_, sizeof(buf_) - len_, "%s", magic));
		const unsigned long fields[13] = {ino, mode, 0, 0, nlink, 0, dlen, 0, 0, 0, 0, namesize, 0};
		for (unsigned long f : fields)
			len_ += size_t(scnprintf(buf_ + len_, sizeof(buf_) - len_, "%08lx", f));
		size_t n = strnlen(name, namesize);
		memcpy(buf_ + len_, name, n);
		memset(buf_ + len_ + n, 0, namesize - n);
		len_ += namesize;
		align();
		memcpy(buf_ + len_, data, dlen);
		len_ += dlen;
		align();
		return *this;
	}
	cpio_writer &trailer() { return entry("070701", 0, "TRAILER!!!", 11); }
	cpio_writer &bytes(const void *p, size_t n)
	{
		memcpy(buf_ + len_, p, n);
		len_ += n;
		return *this;
	}
	cpio_writer &zeros(size_t n)
	{
		memset(buf_ + len_, 0, n);
		len_ += n;
		return *this;
	}
	blob get() { return {buf_, len_}; }

private:
	void align()
	{
		while (len_ & 3)
			buf_[len_++] = '\0';
	}
	char buf_[2048];
	size_t len_ = 0;
};
