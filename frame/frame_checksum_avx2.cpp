// The checksum functions for hosts with AVX2, which XXH3 uses to run about
// half again as fast; frame_checksum.cpp picks them when the host has it.
#define CHECKSUM_KERNELS avx2
#include "frame_checksum_kernels.h"
