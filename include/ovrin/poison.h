// Poison values written into freed or unlinked objects so that a later use
// faults at a recognisable address instead of corrupting live memory.
#pragma once

// Both lie in the first page, which is never mapped for the kernel.
#define LIST_POISON1 ((void *)0x100)
#define LIST_POISON2 ((void *)0x122)
