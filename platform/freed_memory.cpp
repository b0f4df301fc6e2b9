/*
 * Asks the C allocator to return freed heap memory to the system.
 */
#include "platform/freed_memory.h"

#include <malloc.h>

void returnFreedMemory() { malloc_trim(0); }
