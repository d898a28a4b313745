/* The executor: one record run as the statements fz_emit_c writes for
 * it would run in a reduced program. */
#include <user/syscall.h>

#include "ops_internal.h"
#include "runtime.h"

static long op(unsigned int o, const long *a)
{
	switch (o) {
	case FZ_OP_SPAWN:
		return fz_op_spawn((__u32)a[0], (__u32)a[1], (__u32)a[2]);
	case FZ_OP_URING_SETUP:
		return fz_op_uring_setup((__u32)a[0], (__u32)a[1], (__u32)a[2]);
	case FZ_OP_URING_SUBMIT:
		return fz_op_uring_submit((__u32)a[0], (__u32)a[1], (__u32)a[2], (__u32)a[3], (__u32)a[4]);
	case FZ_OP_GENL_FAMILY:
		return fz_op_genl_family((__u32)a[0]);
	case FZ_OP_THREAD:
		return fz_op_thread((__u32)a[0], (__u32)a[1]);
	case FZ_OP_TOUCH:
		return fz_op_touch((__u32)a[0], (__u32)a[1], (__u32)a[2]);
	case FZ_OP_SWEEP:
		return fz_op_sweep();
	case FZ_OP_ZC_SEND:
		return fz_op_zc_send(a[0], (__u32)a[1], (__u32)a[2]);
	case FZ_OP_TRACE_HELD:
		return fz_op_trace_held((__u32)a[0], (__u32)a[1], (__u32)a[2]);
	case FZ_OP_NS_BIND:
		return fz_op_ns_bind((__u32)a[0], a[1], (__u32)a[2], (__u32)a[3]);
	case FZ_OP_RECONFIGURE:
		return fz_op_reconfigure((__u32)a[0], (__u32)a[1], (__u32)a[2], (__u32)a[3]);
	}
	return -38; /* ENOSYS */
}

long fz_exec(const struct fz_call *c)
{
	if (c->used8)
		fz_clear(FZ_DATA, 8u * c->used8);
	for (unsigned int i = 0; i < c->nblobs; i++) {
		const struct fz_blob *b = &c->blob[i];
		fz_fill(b->addr, c->bytes + b->off, b->len, b->rep ? b->rep : 1);
	}
	for (unsigned int i = 0; i < c->nfix; i++) {
		const struct fz_fix *f = &c->fix[i];
		if (f->how == FZ_FIX_IN)
			fz_set(f->addr, fz_r[f->slot]);
		else if (f->how == FZ_FIX_IN16)
			fz_set16(f->addr, fz_r[f->slot]);
	}
	if (c->flags & FZ_CALL_CLOSE_OLD) {
		if (c->ret >= 0)
			fz_close_old(fz_r[c->ret]);
		for (unsigned int i = 0; i < c->nfix; i++)
			if (c->fix[i].how == FZ_FIX_OUT)
				fz_close_old(fz_r[c->fix[i].slot]);
	}
	long a[6];
	for (unsigned int i = 0; i < 6; i++)
		a[i] = (c->refs & (1u << i)) ? fz_r[c->arg[i]] : (long)c->arg[i];
	long r;
	if (c->nr >= FZ_OP_BASE)
		r = op(c->nr - FZ_OP_BASE, a);
	else
		r = syscall6(c->nr, a[0], a[1], a[2], a[3], a[4], a[5]);
	if (c->ret >= 0)
		fz_r[c->ret] = r;
	for (unsigned int i = 0; i < c->nfix; i++)
		if (c->fix[i].how == FZ_FIX_OUT)
			fz_r[c->fix[i].slot] = fz_out(r, c->fix[i].addr);
	return r;
}
