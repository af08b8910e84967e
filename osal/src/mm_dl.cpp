// Dynamic loading: thin wrappers of the system library's loader.
#include <dlfcn.h>

#include "portos.h"

extern "C" {

void *mmDlopen(const char *fileName, int32_t mode) { return dlopen(fileName, mode); }

void *mmDlsym(void *handle, const char *funcName)
{
    if (funcName == nullptr) {
        return nullptr;
    }
    return dlsym(handle, funcName);
}

// The loader has no answer for a null handle that is safe to ask for, so it
// is refused here.
int32_t mmDlclose(void *handle)
{
    if (handle == nullptr) {
        return MM_INVALID_PARAM;
    }
    return dlclose(handle);
}

char *mmDlerror(void) { return dlerror(); }

}  // extern "C"
