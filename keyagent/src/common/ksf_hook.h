// Test seam of the key store callbacks: sees every key store file the key
// management component opens, with the open type (0 read, 1 write, 2 both).
#ifndef KEYAGENT_KSF_HOOK_H
#define KEYAGENT_KSF_HOOK_H

namespace keyagent {

using KsfOpenHook = void (*)(const char *path, int type);
void SetKsfOpenHook(KsfOpenHook hook);

}  // namespace keyagent

#endif
