// What the daemon's sources share.
#ifndef KEYAGENT_DAEMON_H
#define KEYAGENT_DAEMON_H

#include "keyagent/ka_state.h"

namespace keyagent {

constexpr int kExitUsage = 255;
constexpr const char *kVersion = "24.1.0";

void PrintHelpInfo(const char *program);
int KeyagentMain(int argc, char **argv);
int RunDaemon(int argc, char **argv);

uint32_t KeyagentInit(KeyagentState *state);
int StartKeyagentService(KeyagentState *state);
void StopKeyagent(KeyagentState *state);

// The CFS service (cfs_service.cpp). EndCfsConnections ends the
// connections being served and tells whether all of them ended.
int StartCfsService(KeyagentState *state);
bool EndCfsConnections();

// The other personalities: certificate commands and configuration editor.
int CertOperation(int argc, char **argv);
int ModifyConfFile(int argc, char **argv);

// The tee scenario's vault threads (vault_threads.cpp). EndVaultConnection
// shuts the vault connections down, so a stop does not wait on them;
// VaultConnectionsEnded waits (bounded) for the server's connection threads
// and tells whether all of them ended.
int StartVaultServer(KeyagentState *state);
int StartVaultClient(KeyagentState *state);
void EndVaultConnection(KeyagentState *state);
bool VaultConnectionsEnded();

}  // namespace keyagent

#endif
