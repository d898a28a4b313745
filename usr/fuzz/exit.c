/* What the fuzzer's exec children run: a program that ends at once. */
int main(void)
{
	return 0;
}
