// Fuzzes imgcheck's signed-image layout reader (offset word, magic, block
// headers and sizes, the retry under the other sign type).
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The reader logs every refusal: send the log nowhere, inside a tree of
    // our own.
    char tmpl[] = "/tmp/imgcheck_fuzz_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
        std::string dir = std::string(tmpl) + "/var/log/upgradetool";
        std::filesystem::create_directories(dir);
        (void)symlink("/dev/null", (dir + "/upgrade_crl.log").c_str());
        setenv("ZENTRA_SYSROOT", tmpl, 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < IMGCHECK_IMAGE_MIN || size > (1u << 20)) {
        return 0;
    }
    std::vector<uint8_t> image(data, data + size);
    VerifyToolData tool{};
    tool.image = image.data();
    tool.imageSize = static_cast<uint32_t>(size);
    CmsFileInfo info{};
    if (get_cms_file_info(&tool, &info) == 0) {
        // Every block the reader accepts lies inside the file.
        if (info.crl.payload + info.crl.size != size || info.ini.payload + info.ini.size > size ||
            info.cms.payload + info.cms.size > size) {
            abort();
        }
    }
    return 0;
}
