// Traced functions for function-tracing cases: six image functions whose
// names the symbol table knows, recorded as a module's sites
// (named_functions), or N functions in the image's data, each "push {lr};
// bl __gnu_mcount_nc; add r0, r0, r1; mov pc, lr" (traced_text), recorded
// as a module's call sites and made live, so that clients patch them
// through the site gate (tests/unit/image/ftrace_site_gate.cpp).
#pragma once

#include "../../image/image.h"

#include <asm/cacheflush.h>
#include <asm/insn.h>
#include <asm/module.h>
#include <ovrin/ftrace.h>
#include <ovrin/kstrtox.h>
#include <ovrin/module.h>
#include <ovrin/string.h>

struct traced_text {
	static constexpr int N = 3;
	static constexpr u32 PUSH_LR = 0xe52de004;
	static constexpr u32 ADD_R0_R1 = 0xe0800001;
	static constexpr u32 RET = 0xe1a0f00e;

	u32 text[4 * N] __aligned(8);
	unsigned long sites[N];
	struct module mod;
	bool loaded;

	static unsigned long a(const void *p) { return reinterpret_cast<unsigned long>(p); }

	bool load()
	{
		if (loaded)
			unload();
		memset(&mod, 0, sizeof mod);
		strscpy(mod.name, "tracedtext", sizeof mod.name);
		for (int f = 0; f < N; f++) {
			text[4 * f] = PUSH_LR;
			text[4 * f + 1] = u32(
				arm_gen_branch_link(a(&text[4 * f + 1]), a(reinterpret_cast<void *>(__gnu_mcount_nc))));
			text[4 * f + 2] = ADD_R0_R1;
			text[4 * f + 3] = RET;
			sites[f] = a(&text[4 * f + 1]);
		}
		cpu_cache.coherent_kern_range(a(text), a(text + 4 * N));
		mod.core_layout.base = text;
		mod.core_layout.size = mod.core_layout.text_size = sizeof text;
		mod.ftrace_callsites = sites;
		mod.num_ftrace_callsites = N;
		ftrace_enabled = 1;
		unit_ftrace_sites_writable = true;
		ftrace_module_init(&mod);
		ftrace_module_enable(&mod);
		loaded = true;
		for (int f = 0; f < N; f++) {
			if (!site_is_nop(f) || !record(f))
				return false;
		}
		return !ftrace_is_dead();
	}

	void unload()
	{
		ftrace_release_mod(&mod);
		unit_ftrace_sites_writable = false;
		loaded = false;
	}

	int function_of(unsigned long ip) const
	{
		for (int f = 0; f < N; f++) {
			if (sites[f] == ip)
				return f;
		}
		return -1;
	}

	// The function itself, to call without the cache maintenance.
	int (*fn(int f))(int, int) { return reinterpret_cast<int (*)(int, int)>(&text[4 * f]); }

	int call(int f, int x, int y)
	{
		cpu_cache.coherent_kern_range(a(text), a(text + 4 * N));
		return reinterpret_cast<int (*)(int, int)>(&text[4 * f])(x, y);
	}

	bool site_is_nop(int f) const { return text[4 * f + 1] == ARM_MCOUNT_NOP; }

	bool site_calls(int f, unsigned long entry) const
	{
		return text[4 * f + 1] == u32(arm_gen_branch_link(sites[f], entry));
	}

	struct dyn_ftrace *record(int f) const
	{
		for (struct ftrace_rec_iter *it = ftrace_rec_iter_start(); it; it = ftrace_rec_iter_next(it)) {
			if (ftrace_rec_iter_record(it)->ip == sites[f])
				return ftrace_rec_iter_record(it);
		}
		return nullptr;
	}

	unsigned long flags(int f) const { return record(f)->flags; }
	unsigned long count(int f) const { return record(f)->flags & FTRACE_REF_MAX; }
};

// kstrto{u8,s8,u16,s16,uint,int}, in address order as records.
struct named_functions {
	static constexpr int N = 6;
	unsigned long fn[N];
	unsigned long sites[N];
	struct module mod;

	bool load()
	{
		unsigned long f[N] = {
			reinterpret_cast<unsigned long>(kstrtou8),   reinterpret_cast<unsigned long>(kstrtos8),
			reinterpret_cast<unsigned long>(kstrtou16),  reinterpret_cast<unsigned long>(kstrtos16),
			reinterpret_cast<unsigned long>(kstrtouint), reinterpret_cast<unsigned long>(kstrtoint),
		};
		for (int i = 0; i < N; i++) {
			int k = i;
			while (k > 0 && fn[k - 1] > f[i]) {
				fn[k] = fn[k - 1];
				k--;
			}
			fn[k] = f[i];
		}
		memset(&mod, 0, sizeof mod);
		strscpy(mod.name, "namedfns", sizeof mod.name);
		for (int i = 0; i < N; i++) {
			// The profiling call (or the no-operation a former case
			// left) among the first words.
			sites[i] = 0;
			for (unsigned long a = fn[i]; a < fn[i] + 32 && !sites[i]; a += 4) {
				u32 word = *reinterpret_cast<const u32 *>(a);
				u32 call =
					u32(arm_gen_branch_link(a, reinterpret_cast<unsigned long>(__gnu_mcount_nc)));
				if (word == call || word == ARM_MCOUNT_NOP) {
					sites[i] = a;
					if (word == ARM_MCOUNT_NOP)
						ftrace_modify_code(a, 0, call, false);
				}
			}
			if (!sites[i])
				return false;
		}
		mod.core_layout.base = reinterpret_cast<void *>(fn[0]);
		// The text runs past the last site (not just the last
		// function's first words): a site outside it is not traced.
		mod.core_layout.size = mod.core_layout.text_size = unsigned(sites[N - 1] + 4 - fn[0]);
		mod.ftrace_callsites = sites;
		mod.num_ftrace_callsites = N;
		ftrace_enabled = 1;
		unit_ftrace_sites_writable = true;
		ftrace_module_init(&mod);
		ftrace_module_enable(&mod);
		return !ftrace_is_dead();
	}

	void unload()
	{
		ftrace_release_mod(&mod);
		unit_ftrace_sites_writable = false;
	}

	// How many clients want the function at sites[i] (its record's count).
	unsigned long count_of_site(int i) const
	{
		for (struct ftrace_rec_iter *it = ftrace_rec_iter_start(); it; it = ftrace_rec_iter_next(it)) {
			if (ftrace_rec_iter_record(it)->ip == sites[i])
				return ftrace_rec_iter_record(it)->flags & FTRACE_REF_MAX;
		}
		return ~0UL;
	}

	template <class F>
	unsigned long count_of(F *fn) const
	{
		unsigned long site = ftrace_location(reinterpret_cast<unsigned long>(fn));
		for (int i = 0; i < N; i++) {
			if (sites[i] == site)
				return count_of_site(i);
		}
		return ~0UL;
	}
};
