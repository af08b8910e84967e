// What the key management sources share inside the agent's common layer.
#ifndef KEYAGENT_QUILL_INTERNAL_H
#define KEYAGENT_QUILL_INTERNAL_H

namespace keyagent {

// Names the lock file of the process locks: "<main key store>.lock".
void SetKsfLockFile(const char *mainKsf);

}  // namespace keyagent

#endif
