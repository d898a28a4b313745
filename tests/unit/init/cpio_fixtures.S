/*
 * The initramfs fixtures the tests unpack: each archive plain and
 * compressed, made by the build from the specs in cpio/, included whole.
 */
#include "fixture.inc"

	fixture	cpio_tree, tree.cpio
	fixture	cpio_tree_gz, tree.cpio.gz
	fixture	cpio_tree_xz, tree.cpio.xz
	fixture	cpio_tree_zst, tree.cpio.zst
	fixture	cpio_tree_bz2, tree.cpio.bz2
	fixture	cpio_junk_gz, junk.cpio.gz
	fixture	cpio_junk_xz, junk.cpio.xz
	fixture	cpio_junk_zst, junk.cpio.zst
	fixture	cpio_cut_gz, cut.cpio.gz
	fixture	cpio_cut_xz, cut.cpio.xz
	fixture	cpio_cut_zst, cut.cpio.zst
