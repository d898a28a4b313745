// Error sequences: one word that records the latest error of an object
// (its negative errno in bits 0-11), whether anybody has seen it (bit 12)
// and a counter above, so that each reader that samples the word reports
// each error once.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef u32 errseq_t;

#define ERRSEQ_SEEN 0x1000U
#define ERRSEQ_CTR_INC 0x2000U

__BEGIN_DECLS
// Records err (-4095..-1; anything else warns and changes nothing); the
// previous value.
errseq_t errseq_set(errseq_t *eseq, int err);
// Where a new reader starts: the current value if its error was seen, else 0.
errseq_t errseq_sample(errseq_t *eseq);
// The error recorded since the sample, or 0.
int errseq_check(errseq_t *eseq, errseq_t since);
// The error recorded since *since (marked seen; *since moves on), or 0.
int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
__END_DECLS
