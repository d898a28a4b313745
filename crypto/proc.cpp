// /proc/crypto: one record per algorithm and larval, newest first, read
// with the algorithm list held for reading from start to stop.
#include <ovrin/crypto/internal.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>

namespace {

void *c_start(struct seq_file *, loff_t *pos)
{
	down_read(&crypto_alg_sem);
	return seq_list_start(&crypto_alg_list, *pos);
}

void *c_next(struct seq_file *, void *p, loff_t *pos)
{
	return seq_list_next(p, &crypto_alg_list, pos);
}

void c_stop(struct seq_file *, void *)
{
	up_read(&crypto_alg_sem);
}

int c_show(struct seq_file *m, void *p)
{
	struct crypto_alg *alg = list_entry((struct list_head *)p, struct crypto_alg, cra_list);

	seq_printf(m, "name         : %s\n", alg->cra_name);
	seq_printf(m, "driver       : %s\n", alg->cra_driver_name);
	seq_printf(m, "module       : %s\n", alg->cra_module ? module_name(alg->cra_module) : "kernel");
	seq_printf(m, "priority     : %d\n", alg->cra_priority);
	seq_printf(m, "refcnt       : %u\n", refcount_read(&alg->cra_refcnt));
	seq_printf(m, "selftest     : %s\n", (alg->cra_flags & CRYPTO_ALG_TESTED) ? "passed" : "unknown");
	seq_printf(m, "internal     : %s\n", (alg->cra_flags & CRYPTO_ALG_INTERNAL) ? "yes" : "no");

	if (alg->cra_flags & CRYPTO_ALG_LARVAL) {
		seq_printf(m, "type         : larval\n");
		seq_printf(m, "flags        : 0x%x\n", alg->cra_flags);
	} else if (alg->cra_type && alg->cra_type->show) {
		alg->cra_type->show(m, alg);
	} else {
		switch (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) {
		case CRYPTO_ALG_TYPE_CIPHER:
			seq_printf(m, "type         : cipher\n");
			seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
			seq_printf(m, "min keysize  : %u\n", alg->cra_u.cipher.cia_min_keysize);
			seq_printf(m, "max keysize  : %u\n", alg->cra_u.cipher.cia_max_keysize);
			break;
		case CRYPTO_ALG_TYPE_COMPRESS:
			seq_printf(m, "type         : compression\n");
			break;
		default:
			seq_printf(m, "type         : unknown\n");
			break;
		}
	}
	seq_putc(m, '\n');
	return 0;
}

} // namespace

const struct seq_operations crypto_seq_ops = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = c_show,
};

extern "C" int crypto_algapi_init(void)
{
	proc_create_seq("crypto", 0, nullptr, &crypto_seq_ops);
	return 0;
}

extern "C" void crypto_algapi_exit(void)
{
	remove_proc_entry("crypto", nullptr);
}

device_initcall(crypto_algapi_init);
