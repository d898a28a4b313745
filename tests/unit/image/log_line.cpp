// The kernel log between cases: a message printed without its newline
// leaves its record open for the same caller to extend, and the log's next
// sequence number is then that record's.  The runner ends such a line
// before each case, so that the first record a case reads after taking the
// next number is one it printed, whatever ran before it.
#include <ovrin/printk.h>
#include <ovrin/printk_ringbuffer.h>

#include "../../../kernel/printk/internal.h"
#include "image.h"

extern "C" void unit_end_open_log_line(void)
{
	struct prb_desc_ring *ring = &prb->desc_ring;
	const unsigned long last = ring->head_id & ((1UL << ring->count_bits) - 1);
	struct prb_reserved_entry e;
	struct printk_record r;
	// Reopened with nothing added: only a record still open (committed,
	// not final) is reopened, and only by the caller that wrote it.
	prb_rec_init_wr(&r, 0);
	if (!prb_reserve_in_last(&e, prb, &r, ring->infos[last].caller_id, LOG_LINE_MAX))
		return;
	r.info->flags = r.info->flags | LOG_NEWLINE;
	prb_final_commit(&e);
}
