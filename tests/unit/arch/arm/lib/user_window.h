// A user window for tests of user accesses that fault.
//
// The fixture turns the MMU on with an identity map of everything (kernel
// domain) and a "user" window in the user domain whose pages are mapped
// read-write, left out, or mapped read-only; the domain register is the
// kernel's, with user access closed, so an access that does not open the
// user domain faults as well.  The test image resumes a data abort at the
// faulting instruction's fix-up and counts it (unit_fixup_count).
#pragma once

#include <asm/cp15.h>
#include <asm/domain.h>
#include <asm/tlbflush.h>
#include <asm/uaccess.h>

extern "C" {
// Data aborts the test image resumed at a fix-up.
extern volatile unsigned unit_fixup_count;
// uaccess_call.S: calls a register-convention user-access routine with every
// register it must not change loaded with a known value; out = {r0, r2, r3,
// 1 if r1 and r4-r11 came back unchanged}.
void uaccess_call_checked(void (*fn)(void), unsigned long addr, u32 r2, u32 r3, u32 out[4]);
}

namespace user_window_detail {
constexpr unsigned long PAGE = 4096;

// Window layout, one page each: RW, hole, RO, RW, then holes.
enum { PG_RW0, PG_HOLE, PG_RO, PG_RW1, PG_COUNT };

inline u32 l1_table[4096] __aligned(16384);
inline u32 l2_table[256] __aligned(1024);
inline u8 backing[3][PAGE] __aligned(PAGE);

class user_window {
public:
	static constexpr unsigned long BASE = 0x08000000; // just above the RAM

	user_window() : old_fs_(get_fs()), old_dacr_(get_domain())
	{
		for (u32 i = 0; i < 4096; i++)
			l1_table[i] = i << 20 | 0xc12; // section, full access, domain 0, uncached
		for (u32 &e : l2_table)
			e = 0;
		l2_table[PG_RW0] = page_entry(backing[0], 0xff0);
		l2_table[PG_RO] = page_entry(backing[1], 0xaa0); // user read-only
		l2_table[PG_RW1] = page_entry(backing[2], 0xff0);
		l1_table[BASE >> 20] = reinterpret_cast<u32>(l2_table) | DOMAIN_USER << 5 | 0x11; // coarse table
		set_domain(DACR_KERNEL);
		set_fs(USER_DS);
		dacr_ = get_domain();
		set_ttbr(reinterpret_cast<unsigned long>(l1_table));
		local_flush_tlb_all();
		set_cr(get_cr() | CR_M);
	}

	~user_window()
	{
		set_cr(get_cr() & ~CR_M);
		local_flush_tlb_all();
		set_fs(old_fs_);
		set_domain(old_dacr_);
	}

	template <class T = u8>
	user_ptr<T> at(unsigned page, unsigned long off) const
	{
		return user_ptr<T>(BASE + page * PAGE + off);
	}
	// The same address as the assembly routines under the typed ones take it.
	u8 __user *raw(unsigned page, unsigned long off) const
	{
		return reinterpret_cast<u8 __user *>(BASE + page * PAGE + off);
	}
	u32 dacr() const { return dacr_; }

private:
	static u32 page_entry(const u8 *pa, u32 ap)
	{
		return reinterpret_cast<u32>(pa) | ap | 0x2; // small page, uncached
	}
	mm_segment_t old_fs_;
	u32 old_dacr_, dacr_ = 0;
};

} // namespace user_window_detail

using user_window_detail::backing;
using user_window_detail::PAGE;
using user_window_detail::PG_COUNT;
using user_window_detail::PG_HOLE;
using user_window_detail::PG_RO;
using user_window_detail::PG_RW0;
using user_window_detail::PG_RW1;
using user_window_detail::user_window;
