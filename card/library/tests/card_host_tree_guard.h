// The host entries the card library and npuctl write when the host-path
// seam is not in force: their log files, saved configuration files, lock
// files and run-time folders. Both test programs install the guard of
// testsupport/host_tree_guard.h over them.
#ifndef CARD_HOST_TREE_GUARD_H
#define CARD_HOST_TREE_GUARD_H

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/host_tree_guard.h"

namespace cardtest {

inline std::vector<testsupport::HostWatch> CardHostWatches()
{
    std::vector<testsupport::HostWatch> w = {
        {"/var/log/cardtools_", true},
        {"/var/log/iqz_", true},
        {"/home/log/plog/cardtools_", true},
        {"/home/log/plog/iqz_", true},
        {"/etc/npu_dev_syslog.cfg"},
        {"/etc/vnpu.cfg"},
        {"/etc/vlmsipcrl"},
        {"/run/reset"},
        {"/run/npu_dev_syslog_cfg_lock"},
        {"/run/vnpu_cfg_lock"},
        {"/run/elabel_lock_flag"},
        {"/run/mcu_lock_flag"},
        {"/run/mcu_update"},
        {"/run/upgrade_running"},
        {"/run/board_cfg.ini"},
        {"/run/csr"},
        {"/run/all_active_alarm"},
        {"/run/robind_not_present"},
    };
    // A user other than root logs under their own home.
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        w.push_back({std::string(home) + "/var/log/cardtools_", true});
    }
    return w;
}

}  // namespace cardtest

#endif
