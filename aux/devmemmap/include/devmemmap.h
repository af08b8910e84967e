/*
 * libdevmemmap: the process's registry of memory blocks by start address.
 * A caller registers a block's start with a pointer to the block's header,
 * removes it again, and asks which registered block holds an address. The
 * library reads only the header's first field, the block length in bytes,
 * and never frees or copies a header. Every function returns 0 or -1 and
 * may be called from any thread.
 */
#ifndef DEVMEMMAP_H
#define DEVMEMMAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's block header; its first field is the block length (u64). */
typedef struct memHeadInfo memHeadInfo;

/* -1 when the address is registered already (the first header stays). */
int MapInsert(uint64_t addr, memHeadInfo *head);
/* -1 when the address is not a registered start; else *head gets the
 * header and the entry is removed. */
int MapErase(uint64_t addr, memHeadInfo **head);
/* The block with start <= addr < start + length, or -1 (*head untouched). */
int MapGetInRange(uint64_t addr, memHeadInfo **head);

#ifdef __cplusplus
}
#endif

#endif
