// Stand-in for the per-CPU allocator until it is built: one CPU, so each
// area is a single piece of a 16 KiB static arena.  Freed pieces of up to
// 64 bytes are kept on a list per 16-byte size class and reused; larger
// pieces are never reused.
#include <ovrin/percpu.h>
#include <ovrin/string.h>

namespace {

constexpr size_t ARENA = 16 * 1024;
constexpr size_t GRAIN = 16;
constexpr size_t CLASSES = 4;

alignas(8) u8 arena[ARENA];
size_t used;

struct piece {
	piece *next;
};
piece *reusable[CLASSES];
u8 class_of[ARENA / GRAIN]; // size class + 1 of the piece starting there; 0 none

} // namespace

extern "C" void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t)
{
	if (!size || align > 8 || (align & (align - 1)))
		return nullptr;
	size_t rounded = (size + GRAIN - 1) & ~(GRAIN - 1);
	size_t cls = rounded / GRAIN - 1;
	void *p = nullptr;
	if (cls < CLASSES && align <= GRAIN && reusable[cls]) {
		p = reusable[cls];
		reusable[cls] = reusable[cls]->next;
	} else {
		size_t a = align < GRAIN ? GRAIN : align;
		size_t start = (used + a - 1) & ~(a - 1);
		if (start > ARENA || rounded > ARENA - start)
			return nullptr;
		used = start + rounded;
		p = arena + start;
	}
	class_of[(static_cast<u8 *>(p) - arena) / GRAIN] = cls < CLASSES ? u8(cls + 1) : 0;
	memset(p, 0, size);
	return p;
}

extern "C" void __percpu *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, 0);
}

extern "C" void free_percpu(void __percpu *ptr)
{
	if (!ptr)
		return;
	size_t i = (static_cast<u8 *>(ptr) - arena) / GRAIN;
	if (!class_of[i])
		return;
	auto *pc = static_cast<piece *>(ptr);
	pc->next = reusable[class_of[i] - 1];
	reusable[class_of[i] - 1] = pc;
}
