// String and memory functions.  The processor-tuned ones (memcpy, memmove,
// memset, memchr, strchr, strrchr) are in arch/arm/lib; the rest in lib/.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

__BEGIN_DECLS
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
void *__memset32(u32 *s, u32 v, size_t bytes);
void *__memset64(u64 *s, u32 low, size_t bytes, u32 high);
void *memchr(const void *s, int c, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
void copy_page(void *to, const void *from);

void *mmiocpy(void *dst, const void *src, size_t n);
void *mmioset(void *s, int c, size_t n);

char *strcpy(char *dst, const char *src);
char *stpcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t count);
size_t strlcpy(char *dst, const char *src, size_t size);
ssize_t strscpy(char *dst, const char *src, size_t count);
ssize_t strscpy_pad(char *dst, const char *src, size_t count);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t count);
size_t strlcat(char *dst, const char *src, size_t count);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t count);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t count);
char *strnchr(const char *s, size_t count, int c);
char *strchrnul(const char *s, int c);
char *strnchrnul(const char *s, size_t count, int c);
char *skip_spaces(const char *s);
char *strim(char *s);
char *strreplace(char *s, char old, char replacement);
char *strstr(const char *s1, const char *s2);
char *strnstr(const char *s1, const char *s2, size_t len);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *s, const char *accept);
char *strsep(char **s, const char *delim);
int memcmp(const void *a, const void *b, size_t n);
int bcmp(const void *a, const void *b, size_t n);
void *memscan(void *addr, int c, size_t size);
void *memchr_inv(const void *start, int c, size_t bytes);
void *memset16(u16 *s, u16 v, size_t count);
bool sysfs_streq(const char *a, const char *b);
int match_string(const char *const *array, size_t n, const char *string);
int __sysfs_match_string(const char *const *array, size_t n, const char *s);
__noreturn void fortify_panic(const char *name);

// Allocated copies.  The _const forms may return text of the image's
// read-only data itself; free what they return with kfree_const.
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
// Copies of user memory (kfree them; vmemdup_user's with kvfree): an error
// pointer, -EFAULT for a faulting source or a length above INT_MAX,
// -ENOMEM, or for strndup_user -EINVAL for a string longer than n - 1.
void *memdup_user(user_ptr<const void> src, size_t len);
void *memdup_user_nul(user_ptr<const void> src, size_t len);
void *vmemdup_user(user_ptr<const void> src, size_t len);
char *strndup_user(user_ptr<const char> s, long n);
__END_DECLS

inline void *memset32(u32 *s, u32 v, size_t count)
{
	return __memset32(s, v, count * 4);
}

inline void *memset64(u64 *s, u64 v, size_t count)
{
	return __memset64(s, u32(v), count * 8, u32(v >> 32));
}

// What follows the last '/' of a path (all of it when there is none).
inline const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');
	return tail ? tail + 1 : path;
}

#define sysfs_match_string(a, s) __sysfs_match_string(a, ARRAY_SIZE(a), s)

// Clears memory that held secrets: the compiler may not drop the stores
// because the buffer is not read again.
inline void memzero_explicit(void *s, size_t count)
{
	memset(s, 0, count);
	__asm__ __volatile__("" : : "r"(s) : "memory");
}
