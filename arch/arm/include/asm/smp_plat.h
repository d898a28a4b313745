// The logical-to-hardware CPU map (one processor), filled from the device
// tree's "/cpus".
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// Hardware id of each logical CPU.
extern u32 __cpu_logical_map[1];
// CPU 0 found in the device tree and marked possible; the CPU masks come
// with the scheduler.
extern bool boot_cpu_possible;
// Whether the tree's hardware id phys_id is logical CPU cpu.
bool arch_match_cpu_phys_id(int cpu, u64 phys_id);
__END_DECLS
