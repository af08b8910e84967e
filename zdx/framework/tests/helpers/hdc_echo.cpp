// A device-side peer for the tests: opens an HDC server and answers every
// message of every session with the same bytes, until the session closes.
//   zdx_hdc_echo <service type> <device id> [sessions (1)]
#include <cstdio>
#include <cstdlib>

#include "zdx_hdc.h"
#include "zdx_types.h"

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: zdx_hdc_echo <service> <device> [sessions]\n");
        return 2;
    }
    auto service = static_cast<drvHdcServiceType>(std::atoi(argv[1]));
    int device = std::atoi(argv[2]);
    int sessions = argc > 3 ? std::atoi(argv[3]) : 1;
    HDC_SERVER server = Zdx::HdcServerCreate(device, service);
    if (server == nullptr) {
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
            if (rc != 0) {
                break;
            }
            rc = Zdx::HdcWrite(session, buf, len);
            Zdx::IdeXfree(buf);
            if (rc != 0) {
                return 5;
            }
        }
        Zdx::HdcSessionClose(session);
    }
    return Zdx::HdcServerDestroy(server) == 0 ? 0 : 6;
}
