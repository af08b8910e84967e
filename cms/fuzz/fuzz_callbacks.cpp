// Callbacks of the fuzz targets: plain memory, no files, a log that only
// reads its text (so format faults still show); strings and crypto come
// from cms/testing/.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cmsvk/cmsvk_callbacks.h"

extern "C" {

uint32_t CmsvkMalloc(void **out, uint32_t size)
{
    if (out == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (size == 0) {
        return CMSVK_ERR_NO_MEMORY;
    }
    *out = malloc(size);
    return *out == nullptr ? CMSVK_ERR_NO_MEMORY : CMSVK_OK;
}
void CmsvkFree(void *p)
{
    free(p);
}
void *CmsvkFileOpen(const char *, const char *)
{
    return nullptr;
}
uint32_t CmsvkFileRead(void *, uint32_t, void *)
{
    return 0;
}
int32_t CmsvkFileClose(void *)
{
    return -1;
}
uint32_t CmsvkFileGetSize(void *)
{
    return 0;
}
void CmsvkLogPrint(uint32_t, const char *, uint32_t, const char *func, uint32_t, const char *message)
{
    volatile size_t n = strlen(func) + strlen(message);
    (void)n;
}

}  // extern "C"
