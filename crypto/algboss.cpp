// The crypto manager: listens on the crypto chain, builds template
// instances for lookups that found nothing (parsing the requested name as
// a template with its arguments) and has new algorithms tested, each in a
// short-lived thread of its own.
#include <ovrin/crypto/internal.h>
#include <ovrin/ctype.h>
#include <ovrin/init.h>
#include <ovrin/kthread.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// One probe, owned by its thread.
struct cryptomgr_param {
	struct rtattr *tb[CRYPTO_MAX_ATTRS + 2];

	struct {
		struct rtattr attr;
		struct crypto_attr_type data;
	} type;

	union {
		struct rtattr attr;
		struct {
			struct rtattr attr;
			struct crypto_attr_alg data;
		} alg;
		struct {
			struct rtattr attr;
			struct crypto_attr_u32 data;
		} nu32;
	} attrs[CRYPTO_MAX_ATTRS];

	char template_name[CRYPTO_MAX_ALG_NAME];
	struct crypto_larval *larval;
};

static_assert(sizeof(cryptomgr_param::attrs[0].alg) == 132 && sizeof(cryptomgr_param::attrs[0].nu32) == 8 &&
		      sizeof(cryptomgr_param::type) == 12,
	      "template parameter records");

// One test, owned by its thread.
struct crypto_test_param {
	char driver[CRYPTO_MAX_ALG_NAME];
	char alg[CRYPTO_MAX_ALG_NAME];
	u32 type;
};

bool is_name_char(char c)
{
	return isalnum(c) || c == '-' || c == '_';
}

int cryptomgr_probe(void *data)
{
	struct cryptomgr_param *param = (struct cryptomgr_param *)data;

	struct crypto_template *tmpl = crypto_lookup_template(param->template_name);
	if (tmpl) {
		int err;
		do {
			err = tmpl->create(tmpl, param->tb);
		} while (err == -EAGAIN && !signal_pending(current));
		module_put(tmpl->module);
	}

	// A registered instance reached the larval through its test; without
	// one the waiters find no adult.
	complete_all(&param->larval->completion);
	crypto_alg_put(&param->larval->alg);
	kfree(param);
	module_put(THIS_MODULE);
	return 0;
}

// Fills the parameters from "template(arg,arg,...)"; false when the name
// is not of that form.
bool cryptomgr_parse(struct cryptomgr_param *param, const char *name)
{
	const char *p = name;
	while (is_name_char(*p))
		p++;
	size_t len = p - name;
	if (!len || *p != '(')
		return false;
	memcpy(param->template_name, name, len);

	int i = 0;
	for (;;) {
		name = ++p;
		bool notnum = false;
		for (; is_name_char(*p); p++)
			notnum |= !isdigit(*p);

		if (*p == '(') {
			int depth = 0;
			for (;;) {
				if (!*++p)
					return false;
				if (*p == '(')
					depth++;
				else if (*p == ')' && !depth--)
					break;
			}
			notnum = true;
			p++;
		}

		len = p - name;
		if (!len)
			return false;
		if (notnum) {
			param->attrs[i].alg.attr.rta_len = sizeof(param->attrs[i].alg);
			param->attrs[i].alg.attr.rta_type = CRYPTOA_ALG;
			memcpy(param->attrs[i].alg.data.name, name, len);
		} else {
			param->attrs[i].nu32.attr.rta_len = sizeof(param->attrs[i].nu32);
			param->attrs[i].nu32.attr.rta_type = CRYPTOA_U32;
			param->attrs[i].nu32.data.num = simple_strtol(name, nullptr, 0);
		}
		param->tb[i + 1] = &param->attrs[i].attr;
		i++;

		if (i >= CRYPTO_MAX_ATTRS)
			return false;
		if (*p == ')')
			break;
		if (*p != ',')
			return false;
	}
	param->tb[i + 1] = nullptr;
	return true;
}

int cryptomgr_schedule_probe(struct crypto_larval *larval)
{
	if (!try_module_get(THIS_MODULE))
		return NOTIFY_OK;

	struct cryptomgr_param *param = (struct cryptomgr_param *)kzalloc(sizeof(*param), GFP_KERNEL);
	if (!param)
		goto err_put_module;
	if (!cryptomgr_parse(param, larval->alg.cra_name))
		goto err_free_param;

	param->type.attr.rta_len = sizeof(param->type);
	param->type.attr.rta_type = CRYPTOA_TYPE;
	param->type.data.type = larval->alg.cra_flags & ~CRYPTO_ALG_TESTED;
	param->type.data.mask = larval->mask & ~CRYPTO_ALG_TESTED;
	param->tb[0] = &param->type.attr;

	param->larval = larval;
	crypto_alg_get(&larval->alg);
	if (IS_ERR(kthread_run(cryptomgr_probe, param, "cryptomgr_probe"))) {
		crypto_alg_put(&larval->alg);
		goto err_free_param;
	}
	return NOTIFY_STOP;

err_free_param:
	kfree(param);
err_put_module:
	module_put(THIS_MODULE);
	return NOTIFY_OK;
}

int cryptomgr_test(void *data)
{
	struct crypto_test_param *param = (struct crypto_test_param *)data;

	crypto_alg_tested(param->driver, alg_test(param->driver, param->alg, param->type, CRYPTO_ALG_TYPE_MASK));
	kfree(param);
	module_put(THIS_MODULE);
	return 0;
}

int cryptomgr_schedule_test(struct crypto_alg *alg)
{
	if (!try_module_get(THIS_MODULE))
		return NOTIFY_OK;

	struct crypto_test_param *param = (struct crypto_test_param *)kzalloc(sizeof(*param), GFP_KERNEL);
	if (!param)
		goto err_put_module;

	memcpy(param->driver, alg->cra_driver_name, sizeof(param->driver));
	memcpy(param->alg, alg->cra_name, sizeof(param->alg));
	param->type = alg->cra_flags;
	if (alg->cra_flags & CRYPTO_ALG_INTERNAL)
		param->type |= CRYPTO_ALG_TESTED;

	if (IS_ERR(kthread_run(cryptomgr_test, param, "cryptomgr_test")))
		goto err_free_param;
	return NOTIFY_STOP;

err_free_param:
	kfree(param);
err_put_module:
	module_put(THIS_MODULE);
	return NOTIFY_OK;
}

int cryptomgr_notify(struct notifier_block *, unsigned long msg, void *data)
{
	switch (msg) {
	case CRYPTO_MSG_ALG_REQUEST:
		return cryptomgr_schedule_probe((struct crypto_larval *)data);
	case CRYPTO_MSG_ALG_REGISTER:
		return cryptomgr_schedule_test((struct crypto_alg *)data);
	}
	return NOTIFY_DONE;
}

constinit struct notifier_block cryptomgr_notifier = {
	.notifier_call = cryptomgr_notify,
	.next = nullptr,
	.priority = 0,
};

} // namespace

extern "C" int cryptomgr_init(void)
{
	return crypto_register_notifier(&cryptomgr_notifier);
}

extern "C" void cryptomgr_exit(void)
{
	int err = crypto_unregister_notifier(&cryptomgr_notifier);
	BUG_ON(err);
}

arch_initcall(cryptomgr_init);
