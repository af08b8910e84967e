// Test seam of the secure erase: called after each overwrite pass, before
// the file is closed, with the pass number (1..7).
#ifndef KEYAGENT_ERASE_HOOK_H
#define KEYAGENT_ERASE_HOOK_H

namespace keyagent {

using ErasePassHook = void (*)(const char *path, int pass);
void SetErasePassHook(ErasePassHook hook);

}  // namespace keyagent

#endif
