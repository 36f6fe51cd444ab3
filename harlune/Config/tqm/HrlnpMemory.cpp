/*
 * Wraps glibc's malloc_trim so free heap memory returns to the kernel.
 */
#include "harlune/Config/tqm/HrlnpMemory.h"

#include <malloc.h>

void HRLNP_ReleaseFreeMemory()
{
    // Pad 0 asks glibc to keep no spare room at the top of the heap; blocks still in use stay
    // where they are.
    malloc_trim(0);
}
