/* System V message queues, semaphores and shared memory, and POSIX
 * message queues, over keys the workers share. */
#include <ovrin/fcntl.h>
#include <ovrin/ipc.h>
#include <ovrin/msg.h>
#include <ovrin/sem.h>
#include <ovrin/shm.h>

#include "calls.h"

FZ_VALS_DEF(get_flags, IPC_FLAG_CREATE, IPC_FLAG_EXCLUSIVE, 0666, 0600, 0400, 0);
FZ_VALS_DEF(shm_flags, IPC_FLAG_CREATE, IPC_FLAG_EXCLUSIVE, 0666, 0600, SHM_FLAG_HUGETLB, SHM_FLAG_NORESERVE);
FZ_VALS_DEF(shmat_flags, SHM_FLAG_RDONLY, SHM_FLAG_ROUND, SHM_FLAG_REMAP, SHM_FLAG_EXEC);
FZ_VALS_DEF(msg_flags, IPC_FLAG_NOWAIT, MSG_FLAG_NOERROR, MSG_FLAG_EXCEPT, MSG_FLAG_COPY);

static __u32 key(struct fz_gen *g)
{
	/* Private, or one of a few keys every worker knows. */
	if (fz_chance(g, 40))
		return IPC_KEY_PRIVATE;
	return fz_chance(g, 95) ? 0x1000 + fz_below(g, 8) : fz_word(g);
}

static __u32 ipc_cmd(struct fz_gen *g, __u32 first, __u32 last)
{
	__u32 cmd = fz_chance(g, 60) ? fz_below(g, 4) : first + fz_below(g, last - first + 1);
	return cmd | (fz_chance(g, 80) ? IPC_VERSION_64 : 0);
}

/* An id: a slot's, or a number (0 and small ids exist for the index
 * commands). */
static void ipc_id(struct fz_gen *g, struct fz_call *c, unsigned int i, unsigned int kind)
{
	int s = fz_slot_of(g, FZ_KM(kind));
	if (s >= 0 && fz_chance(g, 90))
		fz_arg_slot(c, i, (unsigned int)s);
	else
		fz_arg(c, i, fz_chance(g, 50) ? fz_below(g, 8) : fz_word(g));
}

static void b_shmget(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 sizes[] = {1, 4096, 8192, 0x10000, 0x100000, 0, 0xffffffff, 4097};
	fz_arg(c, 0, key(g));
	fz_arg(c, 1, sizes[fz_below(g, sizeof sizes / sizeof sizes[0])]);
	__u32 flags = fz_flags(g, &shm_flags);
	fz_arg(c, 2, flags | (fz_chance(g, 70) ? IPC_FLAG_CREATE | 0666 : 0));
	fz_ret_new(g, c, FZ_K_SHM, 0);
}

static void b_shmat(struct fz_gen *g, struct fz_call *c)
{
	ipc_id(g, c, 0, FZ_K_SHM);
	__u32 flags = fz_flags(g, &shmat_flags);
	/* At an address of the playground, or where the kernel likes. */
	fz_arg(c, 1, fz_chance(g, 50) ? 0 : fz_play_addr(g));
	if (!c->arg[1])
		flags &= ~(__u32)SHM_FLAG_REMAP;
	fz_arg(c, 2, flags);
	if (!c->arg[1])
		fz_ret_new(g, c, FZ_K_ADDR, 0);
}

static void b_shmdt(struct fz_gen *g, struct fz_call *c)
{
	int s = fz_slot_of(g, FZ_KM(FZ_K_ADDR));
	if (s >= 0 && fz_chance(g, 70))
		fz_arg_slot(c, 0, (unsigned int)s);
	else
		fz_arg(c, 0, fz_play_addr(g));
}

static void b_shmctl(struct fz_gen *g, struct fz_call *c)
{
	ipc_id(g, c, 0, FZ_K_SHM);
	__u32 cmd = ipc_cmd(g, SHM_CMD_LOCK, SHM_CMD_STAT_INDEX_ANY);
	fz_arg(c, 1, cmd);
	__u32 at = fz_space(g, c, 128);
	fz_put_random(g, c, at, 128);
	fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 128));
}

static void b_msgget(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, key(g));
	__u32 flags = fz_flags(g, &get_flags);
	fz_arg(c, 1, flags | (fz_chance(g, 70) ? IPC_FLAG_CREATE | 0666 : 0));
	fz_ret_new(g, c, FZ_K_MSQ, 0);
}

static void b_msgsnd(struct fz_gen *g, struct fz_call *c)
{
	ipc_id(g, c, 0, FZ_K_MSQ);
	__u32 n = fz_len(g, 2048), room = n > 2048 ? 2048 : n;
	__u32 at = fz_space(g, c, room + 4);
	fz_put32(c, at, fz_chance(g, 80) ? 1 + fz_below(g, 4) : fz_word(g));
	fz_put_random(g, c, at + 4, room > 256 ? 256 : room);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, room + 4));
	fz_arg(c, 2, n);
	/* Without waiting mostly: a full queue would hold the worker. */
	__u32 wait = fz_chance(g, 85) ? IPC_FLAG_NOWAIT : 0;
	fz_arg(c, 3, wait | fz_flags(g, &msg_flags));
}

static void b_msgrcv(struct fz_gen *g, struct fz_call *c)
{
	ipc_id(g, c, 0, FZ_K_MSQ);
	__u32 n = fz_len(g, 2048), room = n > 2048 ? 2048 : n;
	fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_space(g, c, room + 4), room + 4));
	fz_arg(c, 2, n);
	fz_arg(c, 3, fz_chance(g, 70) ? fz_below(g, 5) : fz_word(g));
	__u32 wait = fz_chance(g, 85) ? IPC_FLAG_NOWAIT : 0;
	fz_arg(c, 4, wait | fz_flags(g, &msg_flags));
}

static void b_msgctl(struct fz_gen *g, struct fz_call *c)
{
	ipc_id(g, c, 0, FZ_K_MSQ);
	fz_arg(c, 1, ipc_cmd(g, MSG_CMD_STAT_INDEX, MSG_CMD_STAT_INDEX_ANY));
	__u32 at = fz_space(g, c, 128);
	fz_put_random(g, c, at, 128);
	fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 128));
}

static void b_semget(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, key(g));
	fz_arg(c, 1, fz_int(g, 1, 32));
	__u32 flags = fz_flags(g, &get_flags);
	fz_arg(c, 2, flags | (fz_chance(g, 70) ? IPC_FLAG_CREATE | 0666 : 0));
	fz_ret_new(g, c, FZ_K_SEM, 0);
}

static void b_semop(struct fz_gen *g, struct fz_call *c)
{
	ipc_id(g, c, 0, FZ_K_SEM);
	unsigned int n = fz_below(g, 6);
	__u32 at = fz_space(g, c, 6 * n + 8);
	for (unsigned int i = 0; i < n; i++) {
		__u8 op[6];
		__u16 num = (__u16)(fz_chance(g, 90) ? fz_below(g, 4) : fz_rand(g));
		__s16 val = (__s16)(fz_chance(g, 80) ? (int)fz_below(g, 5) - 2 : (int)fz_rand(g));
		/* IPC_NOWAIT mostly, SEM_UNDO now and then. */
		__u16 flg = (__u16)(fz_chance(g, 85) ? IPC_FLAG_NOWAIT : 0);
		flg = (__u16)(flg | (fz_chance(g, 30) ? SEM_FLAG_UNDO : 0));
		op[0] = (__u8)num;
		op[1] = (__u8)(num >> 8);
		op[2] = (__u8)val;
		op[3] = (__u8)((__u16)val >> 8);
		op[4] = (__u8)flg;
		op[5] = (__u8)(flg >> 8);
		fz_put(c, at + 6 * i, op, 6);
	}
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, 6 * n));
	fz_arg(c, 2, fz_chance(g, 95) ? n : fz_word(g));
	if (c->nr == __NR_semtimedop || c->nr == __NR_semtimedop_time32)
		fz_arg(c, 3, fz_time(g, c, 0));
}

static void b_semctl(struct fz_gen *g, struct fz_call *c)
{
	ipc_id(g, c, 0, FZ_K_SEM);
	fz_arg(c, 1, fz_chance(g, 90) ? fz_below(g, 4) : fz_word(g));
	__u32 cmd = ipc_cmd(g, SEM_CMD_GET_PID, SEM_CMD_STAT_INDEX_ANY);
	fz_arg(c, 2, cmd);
	__u32 at = fz_space(g, c, 128);
	fz_put_random(g, c, at, 128);
	/* The fourth word is a value (SETVAL) or a pointer. */
	fz_arg(c, 3, (cmd & 0xff) == SEM_CMD_SET_VALUE ? fz_int(g, 0, SEM_VALUE_MAX) : fz_ptr_or_bad(g, c, at, 128));
}

static const char *const mq_names[] = {
	"/fz0",
	"/fz1",
	"/fz2",
	"fz",
	"/",
	"/a/b",
	"/fz3",
	"/qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
	"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
	"qqqqqqqqqqqqqqqq"};

static __u32 mq_attr(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, 32);
	fz_put32(c, at, fz_chance(g, 80) ? 0 : O_NONBLOCK);
	fz_put32(c, at + 4, fz_int(g, 1, 10));
	fz_put32(c, at + 8, fz_int(g, 1, 8192));
	fz_put32(c, at + 12, 0);
	return fz_ptr_or_bad(g, c, at, 32);
}

static void b_mq_open(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_NONBLOCK, O_CLOEXEC);
	fz_arg(c, 0, fz_string(g, c, mq_names[fz_below(g, sizeof mq_names / sizeof mq_names[0])]));
	__u32 f = fz_flags(g, &flags);
	fz_arg(c, 1, f | (fz_chance(g, 70) ? O_CREAT | O_RDWR | O_NONBLOCK : 0));
	fz_arg(c, 2, fz_chance(g, 80) ? 0666 : fz_word(g));
	fz_arg(c, 3, fz_chance(g, 40) ? 0 : mq_attr(g, c));
	fz_ret_new(g, c, FZ_K_MQ, 0);
}

static void b_mq_unlink(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_string(g, c, mq_names[fz_below(g, sizeof mq_names / sizeof mq_names[0])]));
}

static void b_mq_send(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_MQ));
	__u32 n = fz_len(g, 8192), room = n > 8192 ? 8192 : n;
	__u32 at = fz_space(g, c, room ? room : 1);
	int send = c->nr == __NR_mq_timedsend || c->nr == __NR_mq_timedsend_time32;
	if (send)
		fz_put_random(g, c, at, room > 256 ? 256 : room);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, n));
	fz_arg(c, 2, n);
	if (send)
		fz_arg(c, 3, fz_int(g, 0, 32767));
	else
		fz_arg(c, 3, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 4), 4));
	/* Absolute times: mostly long past, so a full or empty queue does
	 * not hold the worker. */
	fz_arg(c, 4, fz_time(g, c, 0));
}

static void b_mq_notify(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 sigs[] = {14, 17, 23, 28};
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_MQ));
	__u32 ev = fz_space(g, c, 64);
	fz_put_random(g, c, ev, 64);
	fz_put32(c, ev + 4, sigs[fz_below(g, 4)]);
	FZ_VALS_DEF(notify, 0, 1, 2, 4);
	fz_put32(c, ev + 8, fz_pick(g, &notify));
	if (fz_chance(g, 50)) {
		int s = fz_slot_of(g, KM_SOCK);
		if (s >= 0)
			fz_fix_in(c, ev + 12, (unsigned int)s, FZ_FIX_IN);
	}
	fz_arg(c, 1, fz_chance(g, 20) ? 0 : fz_ptr_or_bad(g, c, ev, 64));
}

static void b_mq_getsetattr(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_MQ));
	fz_arg(c, 1, fz_chance(g, 40) ? 0 : mq_attr(g, c));
	fz_arg(c, 2, fz_chance(g, 40) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 32), 32));
}

FZ_TABLE(fz_ipc_table, "ipc", {SC(shmget), .weight = 6, .nargs = 3, .build = b_shmget},
	 {SC(shmat), .weight = 6, .nargs = 3, .build = b_shmat}, {SC(shmdt), .weight = 4, .nargs = 1, .build = b_shmdt},
	 {SC(old_shmctl), .weight = 5, .nargs = 3, .build = b_shmctl},
	 {SC(msgget), .weight = 5, .nargs = 2, .build = b_msgget},
	 {SC(msgsnd), .weight = 6, .nargs = 4, .build = b_msgsnd},
	 {SC(msgrcv), .weight = 6, .nargs = 5, .build = b_msgrcv},
	 {SC(old_msgctl), .weight = 4, .nargs = 3, .build = b_msgctl},
	 {SC(semget), .weight = 5, .nargs = 3, .build = b_semget},
	 {SC(semop), .weight = 6, .nargs = 3, .build = b_semop},
	 {SC(semtimedop), .weight = 4, .nargs = 4, .build = b_semop},
	 {SC(semtimedop_time32), .weight = 1, .nargs = 4, .build = b_semop},
	 {SC(old_semctl), .weight = 5, .nargs = 4, .build = b_semctl},
	 {SC(mq_open), .weight = 6, .nargs = 4, .build = b_mq_open},
	 {SC(mq_unlink), .weight = 2, .nargs = 1, .build = b_mq_unlink},
	 {SC(mq_timedsend), .weight = 5, .nargs = 5, .build = b_mq_send},
	 {SC(mq_timedreceive), .weight = 5, .nargs = 5, .build = b_mq_send},
	 {SC(mq_timedsend_time32), .weight = 1, .nargs = 5, .build = b_mq_send},
	 {SC(mq_timedreceive_time32), .weight = 1, .nargs = 5, .build = b_mq_send},
	 {SC(mq_notify), .weight = 3, .nargs = 2, .build = b_mq_notify},
	 {SC(mq_getsetattr), .weight = 2, .nargs = 3, .build = b_mq_getsetattr}, );
