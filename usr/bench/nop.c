/* The program the fork-and-exec benchmark runs: it exits at once. */
int main(int argc, char **argv, char **envp)
{
	(void)argc;
	(void)argv;
	(void)envp;
	return 0;
}
