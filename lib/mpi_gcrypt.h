// The libgcrypt internals lib/mpi.cpp calls, and the services it expects
// of its host, which lib/mpi.cpp provides so that the link takes nothing
// but the integer arithmetic from the library.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mpi.h>
#include <ovrin/types.h>

typedef struct gcry_mpi *gcry_mpi_t;

__BEGIN_DECLS
gcry_mpi_t _gcry_mpi_alloc(unsigned int nlimbs);
void _gcry_mpi_free(gcry_mpi_t a);
void _gcry_mpi_set_buffer(gcry_mpi_t a, const void *buffer, unsigned int nbytes, int sign);
unsigned char *_gcry_mpi_get_buffer(gcry_mpi_t a, unsigned int fill_le, unsigned int *r_nbytes, int *sign);
int _gcry_mpi_cmp(gcry_mpi_t u, gcry_mpi_t v);
int _gcry_mpi_cmp_ui(gcry_mpi_t u, unsigned long v);
void _gcry_mpi_powm(gcry_mpi_t res, gcry_mpi_t base, gcry_mpi_t expo, gcry_mpi_t mod);
unsigned int _gcry_mpi_get_nbits(gcry_mpi_t a);

// What the library's integer code calls of its host.
void *_gcry_malloc(size_t n);
void *_gcry_malloc_secure(size_t n);
void *_gcry_xmalloc(size_t n);
void *_gcry_xmalloc_secure(size_t n);
void *_gcry_xcalloc(size_t n, size_t m);
void *_gcry_xcalloc_secure(size_t n, size_t m);
void *_gcry_xrealloc(void *p, size_t n);
void _gcry_free(void *p);
int _gcry_is_secure(const void *p);
void _gcry_check_heap(const void *p);
void _gcry_fast_wipememory(void *p, size_t len);
void _gcry_create_nonce(void *buffer, size_t length);
void _gcry_random_bytes(void *buffer, size_t length, int level);
void _gcry_random_bytes_secure(void *buffer, size_t length, int level);
__printf(1, 2) void _gcry_log_info(const char *fmt, ...);
__printf(1, 2) __noreturn void _gcry_log_bug(const char *fmt, ...);
__noreturn void _gcry_assert_failed(const char *expr, const char *file, int line, const char *func);
__noreturn void _gcry_bug(const char *file, int line, const char *func);
__noreturn void _gcry_divide_by_zero(void);
int gpg_err_code_from_syserror(void);
__END_DECLS
