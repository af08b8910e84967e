// A device process that runs the DDR bandwidth job of device 0 through the
// shared library: the channel poller started, the job's channel read into
// the uploader "job1", which sends over an HDC session to the host process.
//   prof_hwmem_device <host pid>
// The driver stand-in's description (ZENTRA_SIM_MACHINE) offers channel 7 and
// streams its bytes. Prints "init <r>", "process <r>", "left <bytes>" (what the
// driver still held when the job ended) and "uninit <r>".
#include <unistd.h>

#include <cstring>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ai_drv_prof_api.h"
#include "hdc_transport.h"
#include "prof_channel_manager.h"
#include "prof_config.h"
#include "prof_hwmem_jobs.h"
#include "uploader.h"
#include "testsupport/helper_cli.h"

using namespace Analysis::Vtvp::JobWrapper;
using namespace analysis::vtvp::transport;

namespace {

// Bytes the driver still holds for channel 7, waiting up to 20 s for none.
unsigned int AwaitDrained()
{
    unsigned int left = 0;
    for (int i = 0; i < 4000; ++i) {
        if (halProfDataFlush(0, analysis::vtvp::driver::CHANNEL_DDR, &left) != 0 || left == 0) {
            break;
        }
        usleep(5000);
    }
    return left;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: prof_hwmem_device HOST-PID\n"
                 "Runs the DDR bandwidth job of device 0, its channel read into the uploader\n"
                 "\"job1\" that sends to HOST-PID; prints \"init\", \"process\", \"left\" and \"uninit\".\n");
}

// A process id: 1 to the largest the kernel hands out.
bool ParsePid(const char *text, int *out)
{
    return testsupport::ParseCount(text, 4194304, out) && *out >= 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    int hostPid = 0;
    if (argc != 2 || !ParsePid(argv[1], &hostPid)) {
        return testsupport::BadCommandLine(Usage);
    }
    auto *uploaders = UploaderMgr::instance();
    HDC_CLIENT client = Analysis::Vtvp::Zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
    std::shared_ptr<ITransport> transport = HDCTransportFactory().CreateHdcClientTransport(hostPid, 0, client);
    if (uploaders->CreateUploader("job1", transport, analysis::vtvp::common::config::UPLOADER_QUEUE_CAPACITY) != 0) {
        std::fprintf(stderr, "prof_hwmem_device: no uploader\n");
        return 3;
    }
    transport.reset();
    if (analysis::vtvp::driver::DrvChannelsMgr::instance()->GetAllChannels(0) != 0 ||
        ProfChannelManager::instance()->Init() != 0) {
        std::fprintf(stderr, "prof_hwmem_device: no driver channels\n");
        return 4;
    }

    auto cfg = MakeCollectionJobCfg();
    cfg->jobParams.dataPath = "/result/ddr.data.0";
    cfg->jobParams.events = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"read", "write"});
    cfg->comParams->resultDir = "/result";
    cfg->comParams->jobCtx->job_id = "job1";
    cfg->comParams->jobCtx->dev_id = "0";
    cfg->comParams->params->ddr_profiling = "on";
    ProfDdrJob job;
    std::printf("init %d\n", job.Init(cfg));
    std::printf("process %d\n", job.Process());
    std::printf("left %u\n", AwaitDrained());
    std::printf("uninit %d\n", job.Uninit());
    ProfChannelManager::instance()->UnInit(false);

    std::shared_ptr<Uploader> uploader;
    uploaders->GetUploader("job1", uploader);
    if (uploader != nullptr) {
        uploader->Stop(false);
    }
    uploaders->DelAllUploader();
    return 0;
}
