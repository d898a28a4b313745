// Multi-precision integers for the public-key algorithms: big-endian
// import from bytes and scatterlists, right-aligned export, comparison and
// modular exponentiation.  The arithmetic is libgcrypt's.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct gcry_mpi;
struct scatterlist;
typedef struct gcry_mpi *MPI;

// Values of more significant bits than this are refused on import.
#define MAX_EXTERN_MPI_BITS 16384

__BEGIN_DECLS
MPI mpi_alloc(unsigned int nlimbs);
void mpi_free(MPI a);
// Big-endian bytes, leading zero octets skipped; null above
// MAX_EXTERN_MPI_BITS or without memory.
MPI mpi_read_raw_data(const void *xbuffer, size_t nbytes);
// The same from the first nbytes of a list; null also when it is shorter.
MPI mpi_read_raw_from_sgl(struct scatterlist *sgl, unsigned int nbytes);
// Exactly nbytes big-endian into sgl, right-aligned; the sign in *sign.
// -EOVERFLOW when the value needs more, -EINVAL when the list is shorter.
int mpi_write_to_sgl(MPI a, struct scatterlist *sgl, unsigned int nbytes, int *sign);
int mpi_cmp(MPI u, MPI v);
int mpi_cmp_ui(MPI u, unsigned long v);
// res = base^exp mod mod; -EINVAL for a zero modulus.
int mpi_powm(MPI res, MPI base, MPI exp, MPI mod);
unsigned int mpi_get_nbits(MPI a);
// The value's size in whole 32-bit limbs, in bytes.
unsigned int mpi_get_size(MPI a);
__END_DECLS
