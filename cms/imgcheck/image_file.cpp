// Signed images and input files: reading with size limits, locating the
// CMS, ini and CRL blocks (with one retry under the other sign type), and
// command 0, which writes an image's CRL block to a file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmsvk/cmsvk_callbacks.h"
#include "oplog.h"
#include "tool.h"

namespace {

// Loads a whole file into memory within size limits, finds the CMS, ini and CRL blocks of a signed
// image, and can copy the CRL payload out to a file. Parsing an image reads it, checks its magic
// number, then computes the block layout for one sign type and, if the sizes do not add up to the
// file size, for the other. The block records hold offsets into the loaded image, not copies, so
// they are valid only with the buffer they were computed from. That buffer belongs to the
// VerifyToolData until the next parse or crl_data_free.
uint32_t ReadU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The low word comes first whatever the host's byte order: 01 00 00 00 02 00 00 00 gives
// 0x200000001. Neither reader checks bounds, so the caller must.
uint64_t ReadU64(const uint8_t *p)
{
    return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
}

struct Layout {
    uint64_t fixed;  // everything but the CRL payload
    // Stays 0 unless the headers were read. For an accepted image it equals the file size exactly.
    uint64_t total;
    bool headersRead;
};

// Locates the blocks for one sign type. Headers are read only when the
// file holds all of them.
Layout Locate(const VerifyToolData *data, uint32_t signType, CmsFileInfo *info)
{
    // Widened to 64 bits before adding, so a huge offset word cannot wrap round to a small base.
    uint64_t base = static_cast<uint64_t>(ReadU32(data->image + IMGCHECK_OFFSET_WORD)) + IMGCHECK_BASE_ADD;
    uint64_t cmsBlock = get_cms_file_size(signType);
    Layout l{base + cmsBlock + IMGCHECK_INI_BLOCK + IMGCHECK_BLOCK_HEADER, 0, false};
    *info = CmsFileInfo{};
    if (data->imageSize < l.fixed) {
        OpLog(OPLOG_MINOR, "total image size is too large. (size=0x%llx)\n\n", static_cast<unsigned long long>(l.fixed));
        return l;
    }
    const uint64_t headers[3] = {base, base + cmsBlock, base + cmsBlock + IMGCHECK_INI_BLOCK};
    CmsBlock *blocks[3] = {&info->cms, &info->ini, &info->crl};
    // The last header ends exactly at l.fixed, which was just compared with the image size, so
    // these reads stay inside the buffer. The sizes read are still unchecked, which
    // get_cms_file_info deals with.
    for (int i = 0; i < 3; i++) {
        blocks[i]->header = headers[i];
        blocks[i]->payload = headers[i] + IMGCHECK_BLOCK_HEADER;
        blocks[i]->size = ReadU32(data->image + headers[i] + IMGCHECK_SIZE_IN_HEADER);
    }
    l.total = l.fixed + info->crl.size;
    l.headersRead = true;
    return l;
}

void FreeIfSet(void *p)
{
    if (p != nullptr) {
        CmsvkFree(p);
    }
}

}  // namespace

// As this is 0, get_cms_file_info starts with sign type 0 and keeps its retry with type 1.
uint32_t get_psscfg(void)
{
    return 0;
}

// Space reserved for the CMS block, not the length of its content. Under a non-zero type, the ini
// and CRL blocks lie 8192 bytes further on.
uint32_t get_cms_file_size(uint32_t signType)
{
    return signType == 0 ? 8192u : 16384u;
}

// Frees the buffers but not the structure, which is reset so that a second call frees nothing
// twice.
void crl_data_free(VerifyToolData *data)
{
    if (data == nullptr) {
        return;
    }
    FreeIfSet(data->crl1);
    FreeIfSet(data->crl2);
    FreeIfSet(data->image);
    *data = VerifyToolData{};
}

// The limits differ at the edge: a size of exactly IMGCHECK_FILE_MAX passes this first test, while
// a CRL of exactly IMGCHECK_CRL_FILE_LIMIT is refused.
uint32_t verify_tool_check_file_size(int kind, uint32_t size)
{
    if (size < 1 || size > IMGCHECK_FILE_MAX) {
        OpLog(OPLOG_MAJOR, "CmsvkFileGetSize out of range. (size=0x%x)\n\n", size);
        return CMSVK_ERR_FILE_EMPTY;
    }
    if (kind == IMGCHECK_KIND_CRL && size >= IMGCHECK_CRL_FILE_LIMIT) {
        OpLog(OPLOG_MAJOR, "file_size out of range. (size=0x%x)\n\n", size);
        return CMSVK_ERR_FILE_EMPTY;
    }
    if (kind == IMGCHECK_KIND_IMAGE && size < IMGCHECK_IMAGE_MIN) {
        OpLog(OPLOG_MAJOR, "imagefile_size out of range. (size=0x%x)\n\n", size);
        return CMSVK_ERR_FILE_EMPTY;
    }
    return CMSVK_OK;
}

// On success the caller owns *data and must release it with CmsvkFree. On failure neither output
// is touched.
uint32_t read_alloc_file(const char *path, int kind, uint8_t **data, uint32_t *size)
{
    void *file = CmsvkFileOpen(path, "rb");
    if (file == nullptr) {
        OpLog(OPLOG_MAJOR, "open crl file failed. (file=\"%s\")\n\n", path);
        return CMSVK_ERR_FILE_OPEN;
    }
    uint32_t fileSize = CmsvkFileGetSize(file);
    uint32_t ret = verify_tool_check_file_size(kind, fileSize);
    void *mem = nullptr;
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "verify_tool_check_file_size file size out of range. (type=%d; size=0x%lx)\n\n", kind,
              static_cast<unsigned long>(fileSize));
    } else if ((ret = CmsvkMalloc(&mem, fileSize)) != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "CmsvkMalloc failed.\n\n");
    } else {
        // A count below the measured size, as when the file shrinks in between, fails the whole
        // read.
        uint32_t got = CmsvkFileRead(mem, fileSize, file);
        if (got != fileSize) {
            OpLog(OPLOG_MAJOR, "read crl file failed. (file_path=\"%s\"; read_size=%u)\n\n", path, got);
            CmsvkFree(mem);
            ret = CMSVK_ERR_FILE_READ;
        }
    }
    (void)CmsvkFileClose(file);
    if (ret == CMSVK_OK) {
        *data = static_cast<uint8_t *>(mem);
        *size = fileSize;
    }
    return ret;
}

// CMSVK_ERR_PARAM covers a missing magic number and bad block sizes, while IMGCHECK_TYPE1_FAILED
// means that no layout tried fits the file. On failure info may still hold values from the last
// attempt.
uint32_t get_cms_file_info(const VerifyToolData *data, CmsFileInfo *info)
{
    if (data == nullptr || info == nullptr || data->image == nullptr || data->imageSize < IMGCHECK_IMAGE_MIN) {
        return CMSVK_ERR_PARAM;
    }
    if (ReadU64(data->image + IMGCHECK_MAGIC_AT) != IMGCHECK_MAGIC) {
        OpLog(OPLOG_MAJOR, "this image file do not have cms crl file.\n\n");
        return CMSVK_ERR_PARAM;
    }
    uint32_t signType = get_psscfg();
    Layout l = Locate(data, signType, info);
    // The total must match exactly, so trailing bytes are refused. With a 16384-byte CMS block,
    // the type 0 attempt looks for the later headers 8192 bytes too early, and the retry finds
    // them.
    if (!l.headersRead || l.total != data->imageSize) {
        if (signType == 0) {
            OpLog(OPLOG_MINOR, "total size[0x%llx] is not equal to data size[0x%x].\n\n",
                  static_cast<unsigned long long>(l.total), data->imageSize);
            signType = 1;
            l = Locate(data, signType, info);
            OpLog(OPLOG_MINOR, "change sign type retry. after change. (sign_type=%u; cms_file_size=%x; total_size=%x)\n\n",
                  signType, get_cms_file_size(signType), static_cast<uint32_t>(l.total));
        }
        if (!l.headersRead || l.total != data->imageSize) {
            OpLog(OPLOG_MAJOR, "cms[0x%x] or ini[0x%x] or crl[0x%x] size not valid.\n\n", info->cms.size,
                  info->ini.size, info->crl.size);
            return IMGCHECK_TYPE1_FAILED;
        }
    }
    // The total includes only the CRL's stated size, so the CMS and ini sizes are first checked
    // here, against their reserved blocks. An empty block of any kind is refused.
    if (info->cms.size == 0 || info->cms.size > get_cms_file_size(signType) || info->ini.size == 0 ||
        info->ini.size > IMGCHECK_INI_BLOCK || info->crl.size == 0 || info->crl.size > IMGCHECK_CRL_PAYLOAD_MAX) {
        OpLog(OPLOG_MAJOR, "Size invalid. (cms_size=0x%x; ini_size=0x%x; crl_size=0x%x)\n\n", info->cms.size,
              info->ini.size, info->crl.size);
        return CMSVK_ERR_PARAM;
    }
    return CMSVK_OK;
}

// Any read failure returns CMSVK_ERR_NO_MEMORY, and the real code goes only to the log. If parsing
// fails after the read, the image stays in data for crl_data_free.
uint32_t parse_image_file(const char *path, VerifyToolData *data, CmsFileInfo *info)
{
    FreeIfSet(data->image);
    // read_alloc_file sets the pointer only on success, so without this a failed read would leave
    // a freed pointer to be freed again.
    data->image = nullptr;
    data->imageSize = 0;
    uint32_t ret = read_alloc_file(path, IMGCHECK_KIND_IMAGE, &data->image, &data->imageSize);
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "read crl file failed. (ret=%d)\n\n", static_cast<int>(ret));
        return CMSVK_ERR_NO_MEMORY;
    }
    ret = get_cms_file_info(data, info);
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MINOR, "Do not have crl file. (img_path=\"%s\")\n\n", path);
    }
    return ret;
}

uint32_t get_image_crl_file(const char *imagePath, const char *outPath, VerifyToolData *data)
{
    CmsFileInfo info{};
    uint32_t ret = parse_image_file(imagePath, data, &info);
    if (ret == CMSVK_ERR_PARAM) {
        OpLog(OPLOG_MINOR, "parse image file, image file do not have crl file.\n\n");
        return ret;
    }
    if (ret != CMSVK_OK) {
        OpLog(OPLOG_MAJOR, "parse image file failed. (ret=%d)\n\n", static_cast<int>(ret));
        return ret;
    }
    // The output must exist already; it is written as root, so never
    // through a link and only when it is a regular file.
    int fd = open(outPath, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The check uses the open descriptor, not the path, so it applies to the very file that will
    // be written.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        OpLog(OPLOG_MAJOR, "fopen failed. (out_path=\"%s\")\n\n", outPath);
        return CMSVK_ERR_FILE_OPEN;
    }
    // The range is inside the image because the payload starts at the fixed size and the total
    // matched the file size. A short write counts as failure.
    ssize_t written = write(fd, data->image + info.crl.payload, info.crl.size);
    if (written != static_cast<ssize_t>(info.crl.size)) {
        OpLog(OPLOG_MAJOR, "write file failed. (out_path=\"%s\"; errno=%d; re_len=%d)\n\n", outPath, errno,
              static_cast<int>(written));
        ret = CMSVK_ERR_FILE_WRITE;
    }
    // Closing can report a delayed write error, which must not pass as success. An earlier error
    // code is kept.
    if (close(fd) != 0 && ret == CMSVK_OK) {
        ret = CMSVK_ERR_FILE_WRITE;
    }
    return ret;
}
