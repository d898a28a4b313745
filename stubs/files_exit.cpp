// Stand-in for the descriptor tables' part of exit until they are built:
// no task owns a table of its own (the file-table stand-in's one table is
// shared by every task and outlives them), so an exit closes nothing.
#include <ovrin/file.h>

extern "C" __weak void exit_files(struct task_struct *) {}
