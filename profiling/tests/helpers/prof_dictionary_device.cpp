// A device process that exchanges texts for ids and uploads the dictionaries
// to the host through the uploader "64" over an HDC session, for the tests.
//   prof_dictionary_device <host pid> <text>...
// Texts starting with "m:" go to the Kyprof module dictionary, the others to
// the global one. Prints "<id> <text>" per text, then "create <result>".
// Saves everything (SaveHashData(64)) and a control file "ctrl.info" through
// the uploader "7", stops both uploaders normally and exits.
#include <cstring>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hash_data.h"
#include "hdc_transport.h"
#include "prof_config.h"
#include "uploader.h"
#include "testsupport/helper_cli.h"

using namespace analysis::vtvp::transport;

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: prof_dictionary_device HOST-PID TEXT...\n"
                 "Exchanges each TEXT for an id (\"m:\" texts in the module dictionary), prints\n"
                 "\"<id> <text>\", and uploads the dictionaries and a control file to HOST-PID.\n");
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
    if (argc < 2 || !ParsePid(argv[1], &hostPid)) {
        return testsupport::BadCommandLine(Usage);
    }
    auto *mgr = UploaderMgr::instance();
    auto *dict = HashData::instance();
    {
        HDC_CLIENT client = Analysis::Vtvp::Zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
        std::shared_ptr<ITransport> transport = HDCTransportFactory().CreateHdcClientTransport(hostPid, 0, client);
        const int created = mgr->CreateUploader(HASH_UPLOADER_ID, transport, analysis::vtvp::common::config::UPLOADER_QUEUE_CAPACITY);
        const int createdCtrl = mgr->CreateUploader("7", transport, analysis::vtvp::common::config::UPLOADER_QUEUE_CAPACITY);
        std::printf("create %d %d\n", created, createdCtrl);
    }
    dict->Init();
    for (int i = 2; i < argc; ++i) {
        const std::string text = argv[i];
        uint64_t id = 0;
        if (text.rfind("m:", 0) == 0) {
            id = dict->GenHashId("Kyprof", text.data() + 2, static_cast<uint32_t>(text.size() - 2));
        } else {
            id = dict->GenHashId(text);
        }
        std::printf("%" PRIu64 " %s\n", id, text.c_str());
    }
    dict->SaveHashData(HASH_DEVICE_ID);
    auto ctx = std::make_shared<analysis::vtvp::message::JobContext>();
    ctx->job_id = "7";
    ctx->dev_id = "0";
    std::printf("ctrl %d\n", mgr->UploadCtrlFileData("7", "ctrl text", FileDataParams{"ctrl.info", true, 1}, ctx));
    for (const char *id : {HASH_UPLOADER_ID, "7"}) {
        std::shared_ptr<Uploader> uploader;
        mgr->GetUploader(id, uploader);
        if (uploader != nullptr) {
            uploader->Stop(false);
        }
    }
    mgr->DelAllUploader();
    return 0;
}
