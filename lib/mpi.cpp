// Multi-precision integers: the kernel's interface over libgcrypt's
// integer code, and the host services that code calls (memory from the
// slab, randomness from the kernel's generator, fatal errors as BUGs).
// Values may hold private keys, so their memory is wiped when freed.
#include "mpi_gcrypt.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>

extern "C" {

// The library's x-allocations may not fail: they are never large here
// (a few limbs per value), so they wait for memory instead.
void *_gcry_malloc(size_t n)
{
	return kmalloc(n, GFP_KERNEL);
}

void *_gcry_malloc_secure(size_t n)
{
	return kmalloc(n, GFP_KERNEL);
}

void *_gcry_xmalloc(size_t n)
{
	return kmalloc(n, GFP_KERNEL | __GFP_NOFAIL);
}

void *_gcry_xmalloc_secure(size_t n)
{
	return kmalloc(n, GFP_KERNEL | __GFP_NOFAIL);
}

void *_gcry_xcalloc(size_t n, size_t m)
{
	return kcalloc(n, m, GFP_KERNEL | __GFP_NOFAIL);
}

void *_gcry_xcalloc_secure(size_t n, size_t m)
{
	return kcalloc(n, m, GFP_KERNEL | __GFP_NOFAIL);
}

void *_gcry_xrealloc(void *p, size_t n)
{
	return krealloc(p, n, GFP_KERNEL | __GFP_NOFAIL);
}

void _gcry_free(void *p)
{
	kfree_sensitive(p);
}

int _gcry_is_secure(const void *)
{
	return 0;
}

void _gcry_check_heap(const void *)
{
}

void _gcry_fast_wipememory(void *p, size_t len)
{
	memzero_explicit(p, len);
}

void _gcry_create_nonce(void *buffer, size_t length)
{
	get_random_bytes(buffer, static_cast<int>(length));
}

void _gcry_random_bytes(void *buffer, size_t length, int)
{
	get_random_bytes(buffer, static_cast<int>(length));
}

void _gcry_random_bytes_secure(void *buffer, size_t length, int)
{
	get_random_bytes(buffer, static_cast<int>(length));
}

void _gcry_log_info(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

void _gcry_log_bug(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
	BUG();
}

void _gcry_assert_failed(const char *expr, const char *file, int line, const char *func)
{
	pr_err("MPI: assertion \"%s\" failed (%s:%d %s)\n", expr, file, line, func ? func : "");
	BUG();
}

void _gcry_bug(const char *file, int line, const char *func)
{
	pr_err("MPI: bug at %s:%d %s\n", file, line, func ? func : "");
	BUG();
}

void _gcry_divide_by_zero(void)
{
	pr_err("MPI: division by zero\n");
	BUG();
}

int gpg_err_code_from_syserror(void)
{
	return ENOMEM;
}

MPI mpi_alloc(unsigned int nlimbs)
{
	return _gcry_mpi_alloc(nlimbs);
}

void mpi_free(MPI a)
{
	if (a)
		_gcry_mpi_free(a);
}

MPI mpi_read_raw_data(const void *xbuffer, size_t nbytes)
{
	const u8 *p = static_cast<const u8 *>(xbuffer);
	while (nbytes > 0 && *p == 0) {
		p++;
		nbytes--;
	}
	size_t nbits = nbytes ? nbytes * 8 - static_cast<size_t>(__builtin_clz(p[0]) - 24) : 0;
	if (nbits > MAX_EXTERN_MPI_BITS) {
		pr_info("MPI: mpi too large (%u bits)\n", static_cast<unsigned int>(nbits));
		return nullptr;
	}
	MPI val = _gcry_mpi_alloc(static_cast<unsigned int>((nbytes + 3) / 4));
	if (!val)
		return nullptr;
	_gcry_mpi_set_buffer(val, p, static_cast<unsigned int>(nbytes), 0);
	return val;
}

MPI mpi_read_raw_from_sgl(struct scatterlist *sgl, unsigned int nbytes)
{
	int nents = sg_nents_for_len(sgl, nbytes);
	if (nents < 0)
		return nullptr;
	u8 *buf = static_cast<u8 *>(kmalloc(nbytes ? nbytes : 1, GFP_KERNEL));
	if (!buf)
		return nullptr;
	MPI val = nullptr;
	if (sg_copy_to_buffer(sgl, static_cast<unsigned int>(nents), buf, nbytes) == nbytes)
		val = mpi_read_raw_data(buf, nbytes);
	kfree_sensitive(buf);
	return val;
}

int mpi_write_to_sgl(MPI a, struct scatterlist *sgl, unsigned int nbytes, int *sign)
{
	unsigned int need = (_gcry_mpi_get_nbits(a) + 7) / 8;
	if (need > nbytes)
		return -EOVERFLOW;
	int nents = sg_nents_for_len(sgl, nbytes);
	if (nents < 0)
		return -EINVAL;
	u8 *out = static_cast<u8 *>(kzalloc(nbytes ? nbytes : 1, GFP_KERNEL));
	if (!out)
		return -ENOMEM;
	int s = 0;
	if (need) {
		unsigned int len = 0;
		u8 *value = _gcry_mpi_get_buffer(a, 0, &len, &s);
		if (!value) {
			kfree(out);
			return -ENOMEM;
		}
		// Right-aligned, whatever leading zero octets the export kept.
		unsigned int skip = 0;
		while (skip < len && value[skip] == 0)
			skip++;
		memcpy(out + nbytes - (len - skip), value + skip, len - skip);
		kfree_sensitive(value);
	}
	sg_copy_from_buffer(sgl, static_cast<unsigned int>(nents), out, nbytes);
	kfree_sensitive(out);
	if (sign)
		*sign = s;
	return 0;
}

int mpi_cmp(MPI u, MPI v)
{
	return _gcry_mpi_cmp(u, v);
}

int mpi_cmp_ui(MPI u, unsigned long v)
{
	return _gcry_mpi_cmp_ui(u, v);
}

int mpi_powm(MPI res, MPI base, MPI exp, MPI mod)
{
	if (_gcry_mpi_cmp_ui(mod, 0) == 0)
		return -EINVAL;
	_gcry_mpi_powm(res, base, exp, mod);
	return 0;
}

unsigned int mpi_get_nbits(MPI a)
{
	return _gcry_mpi_get_nbits(a);
}

unsigned int mpi_get_size(MPI a)
{
	return (_gcry_mpi_get_nbits(a) + 31) / 32 * 4;
}

} // extern "C"
