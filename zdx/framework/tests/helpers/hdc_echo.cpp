// A device-side peer for the tests: opens an HDC server and answers every
// message of every session with the same bytes, until the session closes.
//   zdx_hdc_echo <service type> <device id> [sessions (1)]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zdx_hdc.h"
#include "zdx_types.h"
#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zdx_hdc_echo SERVICE DEVICE [SESSIONS]\n"
                 "Opens an HDC server and answers every message of SESSIONS sessions (1) with\n"
                 "the same bytes.\n");
}

}  // namespace

// Each way to fail has its own exit code, so a test can tell them apart from the status alone: 3
// for no server, 4 for a failed accept, 5 for a failed write and 6 for a failed destroy. 0 means
// that all sessions were served and the server is gone.
int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    int serviceNumber = 0;
    int device = 0;
    int sessions = 1;
    if (argc < 3 || argc > 4 || !testsupport::ParseCount(argv[1], 1000, &serviceNumber) || !testsupport::ParseCount(argv[2], 63, &device) ||
        (argc > 3 && !testsupport::ParseCount(argv[3], 1000, &sessions))) {
        return testsupport::BadCommandLine(Usage);
    }
    auto service = static_cast<drvHdcServiceType>(serviceNumber);
    HDC_SERVER server = Zdx::HdcServerCreate(device, service);
    if (server == nullptr) {
        std::fprintf(stderr, "zdx_hdc_echo: no server for service %d on device %d\n", serviceNumber, device);
        return 3;
    }
    for (int i = 0; i < sessions; ++i) {
        HDC_SESSION session = Zdx::HdcServerAccept(server);
        if (session == nullptr) {
            return 4;
        }
        for (;;) {
            void *buf = nullptr;
            int len = 0;
            int rc = Zdx::HdcRead(session, &buf, &len);
            // Any failed read ends the session, whether the peer closed it or sent a bad fragment.
            // The process then goes on to the next session and can still exit with 0.
            if (rc != 0) {
                break;
            }
            rc = Zdx::HdcWrite(session, buf, len);
            // Freed before rc is checked, so the buffer is released on the failure path too.
            Zdx::IdeXfree(buf);
            if (rc != 0) {
                return 5;
            }
        }
        Zdx::HdcSessionClose(session);
    }
    return Zdx::HdcServerDestroy(server) == 0 ? 0 : 6;
}
