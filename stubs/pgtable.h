// The page-table and TLB stand-ins' test hooks (see pgtable.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Kernel TLB flushes: their count and the last range.
extern unsigned long stub_tlb_flushes, stub_tlb_flush_start, stub_tlb_flush_end;
// Whether interrupts were masked at the last TLB flush.
extern bool stub_tlb_flush_irqs_off;
extern unsigned long stub_cache_flushes;
__END_DECLS
