// The agent's logs take their folders and limits from a configuration only
// once it has verified: until then they keep the built-in defaults, so a
// refused file can neither redirect the logs nor prune old ones.
#ifndef KEYAGENT_CONF_CONF_LOG_H
#define KEYAGENT_CONF_CONF_LOG_H

#include <cstdint>

namespace keyagent {

// data: a whole configuration file the caller has just verified.
int InitLogFromVerifiedData(const char *data, uint32_t len);
// Reads and verifies the file (the key management component must be
// started), then applies its log settings. verifyMessage: the caller's
// line for a refused file, with the code as its one argument.
int InitLogFromVerifiedConf(const char *confPath, const char *verifyMessage);

}  // namespace keyagent

#endif
