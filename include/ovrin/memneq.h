// Constant-time comparison for secrets: the time does not depend on where
// two areas differ.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// 0 when equal, non-zero otherwise; always reads all size bytes.
unsigned long __crypto_memneq(const void *a, const void *b, size_t size);
__END_DECLS

inline int crypto_memneq(const void *a, const void *b, size_t size)
{
	return __crypto_memneq(a, b, size) != 0UL ? 1 : 0;
}
