// Memory comparisons and string services with the plain C library, for
// the CMS library's fuzz targets and core tests.
#include <string.h>

#include "cmsvk/cmsvk_callbacks.h"

extern "C" {

int32_t CmsvkMemCmp(const void *a, const void *b, uint32_t n)
{
    return (a == nullptr || b == nullptr) ? -1 : memcmp(a, b, n);
}
int32_t CmsvkStrNCmp(const char *a, const char *b, uint32_t n)
{
    return (a == nullptr || b == nullptr) ? -1 : strncmp(a, b, n);
}
char *CmsvkStrStr(const char *text, const char *pattern)
{
    return (text == nullptr || pattern == nullptr) ? nullptr : const_cast<char *>(strstr(text, pattern));
}
char *CmsvkStrChr(const char *text, int32_t c)
{
    return text == nullptr ? nullptr : const_cast<char *>(strchr(text, static_cast<unsigned char>(c)));
}
uint32_t CmsvkStrlen(const char *text)
{
    return text == nullptr ? 0 : static_cast<uint32_t>(strlen(text));
}
int32_t CmsvkStrCmp(const char *a, const char *b)
{
    return (a == nullptr || b == nullptr) ? -1 : strcmp(a, b);
}

}  // extern "C"
