// The bus lock with threads at set priorities: a transfer that waits for
// the bus lends its priority to the task holding it, which drops back once
// it lets the bus go, and the waiter's transfer then runs.
#include "ovtest.h"
#include "../../kernel/actors.h"
#include "../base/dm_fixture.h"
#include "../../../../drivers/i2c/i2c-core.h"

#include <ovrin/i2c.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <uapi/ovrin/sched.h>

using namespace actors;

namespace {

struct i2c_adapter adap;
struct i2c_algorithm algo;
int transfers;
int transfer_ret;

int count_xfer(struct i2c_adapter *, struct i2c_msg *, int num)
{
	transfers++;
	return num;
}

u32 plain_i2c(struct i2c_adapter *)
{
	return I2C_FUNC_I2C;
}

void set_fifo(struct task_struct *p, int level)
{
	struct sched_param sp = {.sched_priority = level};
	WARN_ON(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

} // namespace

OVTEST(i2c, a_waiting_transfer_lends_its_priority_to_the_bus_holder)
{
	// The core comes up once per image, whichever case is first.
	dmtest::ready();
	if (!i2c_bus_type.p)
		ASSERT_EQ(i2c_core_init(), 0);
	adap = {};
	algo = {};
	algo.master_xfer = count_xfer;
	algo.functionality = plain_i2c;
	adap.algo = &algo;
	adap.nr = -1;
	strscpy(adap.name, "bus lock test", sizeof adap.name);
	ASSERT_EQ(i2c_add_adapter(&adap), 0);
	transfers = 0;
	transfer_ret = 0;

	{
		scene s;
		set_fifo(s.B, 10);
		int own = s.A.task->prio;
		s.run(s.A, [] { i2c_lock_bus(&adap, I2C_LOCK_ROOT_ADAPTER); });
		s.run(s.B, [] {
			u8 byte = 0;
			struct i2c_msg msg = {.addr = 0x50, .flags = I2C_M_RD, .len = 1, .buf = &byte};
			transfer_ret = i2c_transfer(&adap, &msg, 1);
		});
		EXPECT_TRUE(s.B.busy());
		EXPECT_EQ(transfers, 0);
		EXPECT_EQ(s.A.task->prio, MAX_RT_PRIO - 1 - 10);
		s.run(s.A, [] { i2c_unlock_bus(&adap, I2C_LOCK_ROOT_ADAPTER); });
		EXPECT_EQ(s.A.task->prio, own);
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(transfer_ret, 1);
		EXPECT_EQ(transfers, 1);
	}
	i2c_del_adapter(&adap);
}
