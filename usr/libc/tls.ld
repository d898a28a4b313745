/* Added to the linker's default script in the link of a C-library
 * program (cmake/user.cmake): where the thread-local data's image lies
 * and how big and aligned the block is, for the start-up code
 * (start.c), since exec's auxiliary vector points at no program headers
 * when no loaded segment holds them. */
__ovrin_tdata_image = ADDR(.tdata);
__ovrin_tdata_size = SIZEOF(.tdata);
__ovrin_tbss_size = SIZEOF(.tbss);
__ovrin_tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss));
