// The MMU switched on for the time of a scope, for tests of code that must
// go through the kernel table: identity sections everywhere except where
// the kernel table has entries from the vmalloc area up (the ranges the
// memory code maps), so loads and stores there go through the entries it
// wrote.  A
// page of the test's own may stand in for virtual page 0: a stray store
// through a null pointer then lands there, where the test sees it, rather
// than on the vectors.
#pragma once

#include <ovrin/types.h>

namespace mmtest {

class mmu_on {
public:
	explicit mmu_on(u32 *null_page = nullptr);
	~mmu_on();
	mmu_on(const mmu_on &) = delete;
	mmu_on &operator=(const mmu_on &) = delete;

private:
	u32 old_dacr_;
};

} // namespace mmtest
