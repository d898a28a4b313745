/* Where the system-call fuzzer's memory sits in a worker's address space,
 * and the numbers its generator, executor and reduced programs share.
 * Every address is fixed, so that a call's pointer arguments are numbers
 * the generator works out without running anything (on the host as well
 * as on the board) and a reduced program repeats them as they were.  The
 * header holds only constants: the host build of the generator includes
 * it too. */
#pragma once

/* The calls' data: the blobs a call's pointers point into, rewritten
 * before every call (16 pages, read and write). */
#define FZ_DATA 0x20000000u
#define FZ_DATA_SIZE 0x10000u
/* Nothing is mapped at the page after the data: a buffer that ends there
 * straddles the end of what is mapped. */
#define FZ_GUARD (FZ_DATA + FZ_DATA_SIZE)
/* A read-only page filled with a pattern, then another unmapped one. */
#define FZ_RO (FZ_GUARD + 0x1000u)
#define FZ_RO_GUARD (FZ_RO + 0x1000u)
/* Memory a worker shares with the children it forks (futex words, robust
 * lists): shared anonymous pages. */
#define FZ_SHARED 0x20100000u
#define FZ_SHARED_SIZE 0x4000u
/* The memory calls' playground: mmap, munmap, mprotect, mremap, madvise
 * and the rest work on addresses in here and nowhere else, so that no
 * call takes the fuzzer's own code or data away.  Its first half is
 * mapped when a worker starts. */
#define FZ_PLAY 0x21000000u
#define FZ_PLAY_SIZE 0x400000u
/* Stacks of the threads and clone children a worker starts. */
#define FZ_STACKS 0x20200000u
#define FZ_STACK_SIZE 0x4000u
#define FZ_STACK_COUNT 8u
/* Where the executor maps the rings of the io_uring instances its
 * operations set up, one span per slot, away from what the memory calls
 * reach (the kernel's own choice of address sits next to their
 * mappings). */
#define FZ_RINGS 0x20400000u
#define FZ_RING_SPAN 0x10000u
/* The monitor's record of its workers (fuzz.c), shared with them. */
#define FZ_STATS 0x1f000000u
/* What the environment knows of the system it prepared (environment.c),
 * shared with the workers, whose set-ups keep it. */
#define FZ_ENV 0x1f700000u
#define FZ_ENV_SIZE 0x1000u

/* The simulator's fuzzer port (docs/simulator.md, "The fuzzer's port"):
 * a page of device registers the monitor maps from /dev/mem at FZ_PORT
 * before it starts a worker, which inherits it.  A worker marks each call
 * there, so that the simulator records the kernel code the call runs, and
 * reads what the call reached first; with a host on the simulator's fuzz
 * channel, it asks there for the programs it runs.  Each worker has its
 * slot of FZ_PORT_SLOT bytes; the registers are words (tools/sim/cov,
 * fuzz_port.h, has the same numbers). */
#define FZ_PORT 0x1f800000u
#define FZ_PORT_PHYS 0xf10f0000u
#define FZ_PORT_SLOT 0x40u
#define FZ_PORT_BEGIN 0x00u   /* write: the call's number, before it */
#define FZ_PORT_END 0x04u     /* write: after it; read: the words it reached first */
#define FZ_PORT_WORDS 0x08u   /* read: words of kernel code reached so far */
#define FZ_PORT_BLOCKS 0x0cu  /* read: runs of code begun at a new address so far */
#define FZ_PORT_REQUEST 0x10u /* write: phase << 24 | generation; read: the program's number */
#define FZ_PORT_LENGTH 0x14u  /* read: the program's bytes, 0 for none */
#define FZ_PORT_DATA 0x18u    /* read: its next word */
#define FZ_PORT_DONE 0x1cu    /* write: calls begun | exit code << 16 | killed << 24 */
#define FZ_PORT_HASH_LO 0x20u /* write: the hash of what the program ran, before DONE */
#define FZ_PORT_HASH_HI 0x24u
#define FZ_PORT_FLAGS 0x28u /* read: bit 0 recording, bit 1 a host sends programs */
#define FZ_PORT_RECORDING 1u
#define FZ_PORT_GUIDED 2u

/* Resource slots: what calls made (descriptors, process ids, key serials,
 * IPC ids, addresses), by number.  The generator names slots, never
 * values: the executor puts each result into its slot, and a later
 * argument that names the slot gets the value there. */
#define FZ_SLOTS 64u
/* Values the executor knows before the first call, after the slots. */
#define FZ_S_PID (FZ_SLOTS + 0u)     /* the worker's process id */
#define FZ_S_PPID (FZ_SLOTS + 1u)    /* its parent's */
#define FZ_S_HANDLER (FZ_SLOTS + 2u) /* the address of a signal handler that returns */
#define FZ_S_UID (FZ_SLOTS + 3u)     /* the worker's uid as its namespace sees it */
#define FZ_ALL_SLOTS (FZ_SLOTS + 4u)

/* The phases: who the workers are. */
#define FZ_PHASE_ROOT 0u   /* root of the initial namespaces */
#define FZ_PHASE_NOBODY 1u /* uid and gid 65534, no group, no capability */
#define FZ_PHASE_USERNS 2u /* root of a new user namespace, 65534 outside */
#define FZ_PHASES 3u

/* The id the unprivileged phases have outside any namespace. */
#define FZ_NOBODY_ID 65534u

/* The scratch tree: every worker has a directory of its own, made fresh
 * when it starts, and all of them share one more. */
#define FZ_SCRATCH "/tmp/fz"
#define FZ_SHARED_DIR "/tmp/fz/shared"

/* The profile some workers confine themselves to (AppArmor), loaded by
 * the environment's preparation: every fourth worker. */
#define FZ_PROFILE "fz_confined"
#define FZ_CONFINED(worker) ((worker) % 4 == 3)
