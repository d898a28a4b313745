/* Records as text and as bytes: the C statements a reduced program is
 * made of, the one-line form a trace prints, and the packed form record
 * lists travel in (the reducer's candidates, the replay file). */
#include <user/format.h>
#include <user/string.h>

#include "fuzz.h"

/* The executor's operations by name, as reduced programs call them. */
static const char *const op_names[FZ_OPS] = {
	[FZ_OP_SPAWN] = "fz_op_spawn",
	[FZ_OP_URING_SETUP] = "fz_op_uring_setup",
	[FZ_OP_URING_SUBMIT] = "fz_op_uring_submit",
	[FZ_OP_GENL_FAMILY] = "fz_op_genl_family",
	[FZ_OP_THREAD] = "fz_op_thread",
	[FZ_OP_TOUCH] = "fz_op_touch",
	[FZ_OP_SWEEP] = "fz_op_sweep",
	[FZ_OP_ZC_SEND] = "fz_op_zc_send",
	[FZ_OP_TRACE_HELD] = "fz_op_trace_held",
	[FZ_OP_NS_BIND] = "fz_op_ns_bind",
	[FZ_OP_RECONFIGURE] = "fz_op_reconfigure",
};

struct out {
	char *p;
	unsigned int size, len;
};

static void emit(struct out *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

static void emit(struct out *o, const char *fmt, ...)
{
	user_va_list ap;
	user_va_start(ap, fmt);
	unsigned int room = o->len < o->size ? o->size - o->len : 0;
	int n = user_vsnprintf(o->p + (o->len < o->size ? o->len : o->size), room, fmt, ap);
	user_va_end(ap);
	if (n > 0)
		o->len += (unsigned int)n;
}

/* Bytes as a C string literal. */
static void emit_bytes(struct out *o, const __u8 *b, unsigned int n)
{
	emit(o, "\"");
	for (unsigned int i = 0; i < n; i++)
		emit(o, "\\x%02x", b[i]);
	emit(o, "\"");
}

static void emit_arg(struct out *o, const struct fz_call *c, unsigned int i)
{
	if (c->refs & (1u << i))
		emit(o, "r[%u]", (unsigned int)c->arg[i]);
	else
		emit(o, "0x%x", (unsigned int)c->arg[i]);
}

int fz_emit_c(const struct fz_call *c, char *buf, unsigned int size)
{
	struct out o = {buf, size, 0};
	if (size)
		buf[0] = 0;
	const struct fz_desc *d = fz_desc_at(c->desc);
	emit(&o, "\t/* %s */\n", d ? d->name : "?");
	if (c->used8)
		emit(&o, "\tfz_clear(0x%x, %u);\n", FZ_DATA, 8u * c->used8);
	for (unsigned int i = 0; i < c->nblobs; i++) {
		const struct fz_blob *b = &c->blob[i];
		if (b->rep > 1) {
			emit(&o, "\tfz_fill(0x%x, ", (unsigned int)b->addr);
			emit_bytes(&o, c->bytes + b->off, b->len);
			emit(&o, ", %u, %u);\n", (unsigned int)b->len, (unsigned int)b->rep);
		} else {
			/* What lies in the part cleared before the call needs no
			 * zero bytes written: the copy goes in pieces around long
			 * runs of them. */
			const __u8 *p = c->bytes + b->off;
			int cleared = b->addr >= FZ_DATA && b->addr + b->len <= FZ_DATA + 8u * c->used8;
			unsigned int at = 0;
			while (at < b->len) {
				unsigned int end = at, zeros = 0;
				while (end < b->len) {
					zeros = p[end] ? 0 : zeros + 1;
					end++;
					if (cleared && zeros >= 16)
						break;
				}
				unsigned int len = end - at - (cleared && zeros >= 16 ? zeros : 0);
				if (len) {
					emit(&o, "\tfz_copy(0x%x, ", (unsigned int)(b->addr + at));
					emit_bytes(&o, p + at, len);
					emit(&o, ", %u);\n", len);
				}
				at = end;
				if (cleared)
					while (at < b->len && !p[at])
						at++;
			}
		}
	}
	for (unsigned int i = 0; i < c->nfix; i++) {
		const struct fz_fix *f = &c->fix[i];
		if (f->how == FZ_FIX_IN)
			emit(&o, "\tfz_set(0x%x, r[%u]);\n", (unsigned int)f->addr, (unsigned int)f->slot);
		else if (f->how == FZ_FIX_IN16)
			emit(&o, "\tfz_set16(0x%x, r[%u]);\n", (unsigned int)f->addr, (unsigned int)f->slot);
	}
	if (c->flags & FZ_CALL_CLOSE_OLD) {
		if (c->ret >= 0)
			emit(&o, "\tfz_close_old(r[%d]);\n", c->ret);
		for (unsigned int i = 0; i < c->nfix; i++)
			if (c->fix[i].how == FZ_FIX_OUT)
				emit(&o, "\tfz_close_old(r[%u]);\n", (unsigned int)c->fix[i].slot);
	}
	int outs = 0;
	for (unsigned int i = 0; i < c->nfix; i++)
		outs += c->fix[i].how == FZ_FIX_OUT;
	emit(&o, "\t");
	if (c->ret >= 0)
		emit(&o, "r[%d] = ", c->ret);
	/* Words the call writes out are taken only when it succeeded. */
	if (outs)
		emit(&o, "ret = ");
	if (c->nr >= FZ_OP_BASE) {
		unsigned int op = c->nr - FZ_OP_BASE;
		emit(&o, "%s(", op < FZ_OPS ? op_names[op] : "fz_op_bogus");
		for (unsigned int i = 0; i < c->nargs; i++) {
			if (i)
				emit(&o, ", ");
			emit_arg(&o, c, i);
		}
		emit(&o, ");\n");
	} else {
		/* The call's number by name: the description's, up to its
		 * variant. */
		char base[40];
		unsigned int n = 0;
		const char *name = d ? d->name : "";
		while (name[n] && name[n] != '$' && n < sizeof base - 1) {
			base[n] = name[n];
			n++;
		}
		base[n] = 0;
		if (n)
			emit(&o, "syscall%u(__NR_%s", (unsigned int)c->nargs, base);
		else
			emit(&o, "syscall%u(%u", (unsigned int)c->nargs, (unsigned int)c->nr);
		for (unsigned int i = 0; i < c->nargs; i++) {
			emit(&o, ", ");
			emit_arg(&o, c, i);
		}
		emit(&o, ");\n");
	}
	for (unsigned int i = 0; i < c->nfix; i++)
		if (c->fix[i].how == FZ_FIX_OUT)
			emit(&o, "\tr[%u] = fz_out(ret, 0x%x);\n", (unsigned int)c->fix[i].slot,
			     (unsigned int)c->fix[i].addr);
	return (int)o.len;
}

int fz_emit_line(const struct fz_call *c, const long *slots, long result, char *buf, unsigned int size)
{
	struct out o = {buf, size, 0};
	if (size)
		buf[0] = 0;
	const struct fz_desc *d = fz_desc_at(c->desc);
	emit(&o, "%s(", d ? d->name : "?");
	for (unsigned int i = 0; i < c->nargs; i++) {
		if (i)
			emit(&o, ", ");
		if (c->refs & (1u << i))
			emit(&o, "r%u=%#lx", (unsigned int)c->arg[i], slots ? (unsigned long)slots[c->arg[i]] : 0ul);
		else
			emit(&o, "%#x", (unsigned int)c->arg[i]);
	}
	emit(&o, ")");
	if (c->nblobs || c->nfix)
		emit(&o, " [%u blobs %u bytes, %u fixes]", (unsigned int)c->nblobs, (unsigned int)c->nbytes,
		     (unsigned int)c->nfix);
	if (slots)
		emit(&o, " = %ld", result);
	if (c->ret >= 0)
		emit(&o, " -> r%d", c->ret);
	return (int)o.len;
}

/* ---- the packed form: fields in order, little-endian ---- */

struct wr {
	__u8 *p;
	unsigned int size, len;
};

static void w8(struct wr *w, __u32 v)
{
	if (w->len < w->size)
		w->p[w->len] = (__u8)v;
	w->len++;
}

static void w16(struct wr *w, __u32 v)
{
	w8(w, v);
	w8(w, v >> 8);
}

static void w32(struct wr *w, __u32 v)
{
	w16(w, v & 0xffff);
	w16(w, v >> 16);
}

unsigned int fz_pack(const struct fz_call *c, __u8 *out, unsigned int size)
{
	struct wr w = {out, size, 0};
	w8(&w, 'F');
	w8(&w, 'Z');
	w16(&w, c->desc);
	w16(&w, c->nr);
	w8(&w, (__u8)c->ret);
	w8(&w, c->nargs);
	w8(&w, c->refs);
	w8(&w, c->nblobs);
	w8(&w, c->nfix);
	w8(&w, c->flags);
	w16(&w, c->nbytes);
	w16(&w, c->used8);
	for (int i = 0; i < 6; i++)
		w32(&w, c->arg[i]);
	for (unsigned int i = 0; i < c->nblobs; i++) {
		w32(&w, c->blob[i].addr);
		w16(&w, c->blob[i].off);
		w16(&w, c->blob[i].len);
		w16(&w, c->blob[i].rep);
	}
	for (unsigned int i = 0; i < c->nfix; i++) {
		w32(&w, c->fix[i].addr);
		w8(&w, c->fix[i].slot);
		w8(&w, c->fix[i].how);
	}
	for (unsigned int i = 0; i < c->nbytes; i++)
		w8(&w, c->bytes[i]);
	return w.len <= size ? w.len : 0;
}

struct rd {
	const __u8 *p;
	unsigned int size, at;
	int bad;
};

static __u32 r8(struct rd *r)
{
	if (r->at >= r->size) {
		r->bad = 1;
		return 0;
	}
	return r->p[r->at++];
}

static __u32 r16(struct rd *r)
{
	__u32 lo = r8(r);
	return lo | r8(r) << 8;
}

static __u32 r32(struct rd *r)
{
	__u32 lo = r16(r);
	return lo | r16(r) << 16;
}

unsigned int fz_unpack(struct fz_call *c, const __u8 *in, unsigned int size)
{
	struct rd r = {in, size, 0, 0};
	if (r8(&r) != 'F' || r8(&r) != 'Z')
		return 0;
	c->desc = (__u16)r16(&r);
	c->nr = (__u16)r16(&r);
	c->ret = (__s8)r8(&r);
	c->nargs = (__u8)r8(&r);
	c->refs = (__u8)r8(&r);
	c->nblobs = (__u8)r8(&r);
	c->nfix = (__u8)r8(&r);
	c->flags = (__u8)r8(&r);
	c->nbytes = (__u16)r16(&r);
	c->used8 = (__u16)r16(&r);
	if (c->nargs > 6 || c->nblobs > FZ_MAX_BLOBS || c->nfix > FZ_MAX_FIX || c->nbytes > FZ_MAX_BYTES ||
	    c->ret >= (int)FZ_SLOTS || 8u * c->used8 > FZ_DATA_SIZE)
		return 0;
	for (int i = 0; i < 6; i++)
		c->arg[i] = r32(&r);
	for (unsigned int i = 0; i < c->nblobs; i++) {
		c->blob[i].addr = r32(&r);
		c->blob[i].off = (__u16)r16(&r);
		c->blob[i].len = (__u16)r16(&r);
		c->blob[i].rep = (__u16)r16(&r);
		c->blob[i].pad = 0;
		if ((__u32)c->blob[i].off + c->blob[i].len > c->nbytes)
			return 0;
	}
	for (unsigned int i = 0; i < c->nfix; i++) {
		c->fix[i].addr = r32(&r);
		c->fix[i].slot = (__u8)r8(&r);
		c->fix[i].how = (__u8)r8(&r);
		c->fix[i].pad = 0;
		if (c->fix[i].slot >= FZ_ALL_SLOTS || c->fix[i].how > FZ_FIX_OUT)
			return 0;
	}
	for (unsigned int i = 0; i < 6; i++)
		if ((c->refs & (1u << i)) && c->arg[i] >= FZ_ALL_SLOTS)
			return 0;
	if (r.at + c->nbytes > size)
		return 0;
	memcpy(c->bytes, in + r.at, c->nbytes);
	r.at += c->nbytes;
	return r.bad ? 0 : r.at;
}

__u64 fz_hash(__u64 h, const struct fz_call *c)
{
	static __u8 buf[sizeof(struct fz_call) + 512];
	unsigned int n = fz_pack(c, buf, sizeof buf);
	for (unsigned int i = 0; i < n; i++)
		h = (h ^ buf[i]) * 0x100000001b3ull;
	return h;
}
