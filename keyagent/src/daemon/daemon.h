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

// Personalities and services that arrive in later steps answer through
// these entry points.
int CertOperation(int argc, char **argv);
int ModifyConfFile(int argc, char **argv);
int StartVaultServer(KeyagentState *state);
int StartVaultClient(KeyagentState *state);

}  // namespace keyagent

#endif
