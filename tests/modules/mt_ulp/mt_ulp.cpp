// Two TCP upper-layer protocols for usr/tests/tcp_ulp.c: "mt_clone" copies
// itself into a listener's children, "mt_noclone" cannot; the read-only
// parameters count the attachments, the children cloned and the
// releases.
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/tcp_cong.h>

namespace {

int inits, clones, releases;

int ulp_init(struct sock *)
{
	inits++;
	return 0;
}

void ulp_release(struct sock *)
{
	releases++;
}

void ulp_clone(const struct request_sock *, struct sock *, const gfp_t)
{
	clones++;
}

struct tcp_ulp_ops clone_ulp = {
	.init = ulp_init,
	.release = ulp_release,
	.clone = ulp_clone,
	.name = "mt_clone",
	.owner = THIS_MODULE,
};

struct tcp_ulp_ops noclone_ulp = {
	.init = ulp_init,
	.release = ulp_release,
	.name = "mt_noclone",
	.owner = THIS_MODULE,
};

__init int mt_ulp_init(void)
{
	int err = tcp_register_ulp(&clone_ulp);
	if (err)
		return err;
	err = tcp_register_ulp(&noclone_ulp);
	if (err)
		tcp_unregister_ulp(&clone_ulp);
	return err;
}

void mt_ulp_exit(void)
{
	tcp_unregister_ulp(&noclone_ulp);
	tcp_unregister_ulp(&clone_ulp);
}

} // namespace

module_param(inits, int, 0444);
module_param(clones, int, 0444);
module_param(releases, int, 0444);
module_init(mt_ulp_init);
module_exit(mt_ulp_exit);
MODULE_LICENSE("GPL");
