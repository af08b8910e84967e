// Memory, lists and whole-file reads over the program's callbacks.
#include "cmsvk_internal.h"

#include "boundsafe.h"

// Wraps the program's allocation and file callbacks in the conventions the library builds on:
// zeroed blocks, fixed-capacity pointer lists and files read whole into one buffer. Allocation and
// file reading write their outputs only on success. InternalWithFile lends the file's buffer to a
// step and frees it right after, so a step must copy whatever it wants to keep.
uint32_t CmsvkMallocWith0(void **out, uint32_t size)
{
    if (out == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    void *mem = nullptr;
    uint32_t ret = CmsvkMalloc(&mem, size);
    if (ret != CMSVK_OK) {
        return ret;
    }
    int rc = memset_s(mem, size, 0, size);
    if (rc != 0) {
        CmsvkFree(mem);
        return static_cast<uint32_t>(rc);
    }
    *out = mem;
    return CMSVK_OK;
}

void CmsvkFreeWithNullCheck(void *p)
{
    if (p != nullptr) {
        CmsvkFree(p);
    }
}

// Stores the pointer itself, not a copy. A refused element is not in the list, so the caller still
// has to free it.
uint32_t CmsvkListAdd(CmsvkList *list, void *element)
{
    if (list == nullptr || element == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (list->count < 0 || list->count >= CMSVK_LIST_MAX) {
        return CMSVK_ERR_LIST_FULL;
    }
    list->items[list->count++] = element;
    return CMSVK_OK;
}

void CmsvkListFree(CmsvkList *list, CmsvkListFreeFunc freeFunc)
{
    if (list == nullptr) {
        return;
    }
    // Clearing the slots and the count makes a second call on the same list free nothing.
    for (int32_t i = 0; i < list->count && i < CMSVK_LIST_MAX; i++) {
        if (freeFunc != nullptr) {
            freeFunc(list->items[i]);
        }
        list->items[i] = nullptr;
    }
    list->count = 0;
}

// Bubble sort that carries the smallest element forward in each pass: 3, 1, 2 becomes 1, 3, 2 and
// then 1, 2, 3. A pass without a swap ends it, and equal elements keep their order because only a
// positive result swaps.
void CmsvkListSort(CmsvkList *list, CmsvkListCompareFunc compare)
{
    if (list == nullptr || compare == nullptr || list->count < 2 || list->count > CMSVK_LIST_MAX) {
        return;
    }
    bool swapped = true;
    for (int32_t i = 0; swapped && i < list->count - 1; i++) {
        swapped = false;
        for (int32_t j = list->count - 2; j >= i; j--) {
            if (compare(list->items[j], list->items[j + 1]) > 0) {
                void *tmp = list->items[j];
                list->items[j] = list->items[j + 1];
                list->items[j + 1] = tmp;
                swapped = true;
            }
        }
    }
}

uint32_t InternalReadFile(const char *path, uint8_t **buf, uint32_t *len)
{
    if (path == nullptr || buf == nullptr || len == nullptr || path[0] == '\0') {
        CMSVK_LOG_ERR(CMSVK_ERR_FILE_OPEN, "Empty file path.");
        return CMSVK_ERR_PARAM;
    }
    void *file = CmsvkFileOpen(path, "rb");
    if (file == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_FILE_OPEN, "Can not open file.");
        return CMSVK_ERR_FILE_OPEN;
    }
    uint32_t ret = CMSVK_OK;
    void *data = nullptr;
    uint32_t size = CmsvkFileGetSize(file);
    if (size == 0) {
        ret = CMSVK_ERR_FILE_EMPTY;
        CMSVK_LOG_ERR(ret, "file is empty or its size is unknown.");
    } else if (size > CMSVK_MAX_INPUT) {
        ret = CMSVK_ERR_FILE_TOO_LARGE;
        CMSVK_LOG_ERR(ret, "file too large. (size=%u)", size);
    } else {
        ret = CmsvkMalloc(&data, size);
        // A short read counts as failure, since callers rely on len bytes being filled.
        if (ret == CMSVK_OK && CmsvkFileRead(data, size, file) != size) {
            ret = CMSVK_ERR_FILE_READ;
            CMSVK_LOG_ERR(ret, "file read short.");
            CmsvkFree(data);
            data = nullptr;
        }
    }
    // The file is closed on success and failure alike. A failed close is just logged, because by
    // then the data has been read or the error is already in ret.
    int32_t closeRet = CmsvkFileClose(file);
    if (closeRet != 0) {
        CMSVK_LOG_WRN(static_cast<uint32_t>(closeRet), "close file failed.");
    }
    if (ret == CMSVK_OK) {
        *buf = static_cast<uint8_t *>(data);
        *len = size;
    }
    return ret;
}

uint32_t InternalWithFile(CmsvkVrfCtx *ctx, const char *path, const char *what, CmsvkBufferStep step, void *arg)
{
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    uint32_t ret = InternalReadFile(path, &buf, &len);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "read %s file failed.", what);
        return ret;
    }
    ret = step(ctx, buf, len, arg);
    CmsvkFree(buf);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "%s file failed.", what);
    }
    return ret;
}
