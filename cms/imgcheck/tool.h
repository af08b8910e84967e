// imgcheck's commands: CRL files and signed images checked with the CMS
// library against one of two configured trust anchors.
#ifndef IMGCHECK_TOOL_H
#define IMGCHECK_TOOL_H

#include <stdint.h>

#include "cmsvk/cmsvk.h"

// Results besides 0 and the library's 0x88xxxxxx codes.
#define IMGCHECK_BOTH_INVALID 3
#define IMGCHECK_FIRST_INVALID 4
#define IMGCHECK_SECOND_INVALID 5
#define IMGCHECK_TYPE1_FAILED 6
#define IMGCHECK_FAILED (-1)

// Input file kinds and their size limits.
#define IMGCHECK_KIND_CRL 0
#define IMGCHECK_KIND_IMAGE 1
#define IMGCHECK_FILE_MAX 0x10000000u
#define IMGCHECK_CRL_FILE_LIMIT 0x200001u
#define IMGCHECK_IMAGE_MIN 0x4000u

// Working buffers of one run, freed by crl_data_free.
struct VerifyToolData {
    uint32_t crl1Size;
    uint8_t *crl1;
    uint32_t crl2Size;
    uint8_t *crl2;
    uint32_t imageSize;
    uint8_t *image;
    uint32_t anchorLen;
    const uint8_t *anchor;  // configured; not freed
};

// One block of a signed image: where its header and payload start, and the
// payload size.
struct CmsBlock {
    uint64_t header;
    uint64_t payload;
    uint32_t size;
};
struct CmsFileInfo {
    CmsBlock cms;
    CmsBlock ini;
    CmsBlock crl;
};

// Signed image layout.
#define IMGCHECK_OFFSET_WORD 1120u
#define IMGCHECK_MAGIC_AT 1168u
#define IMGCHECK_MAGIC 0xABCD1234AA55AA55ull
#define IMGCHECK_BASE_ADD 16400u
#define IMGCHECK_BLOCK_HEADER 16u
#define IMGCHECK_SIZE_IN_HEADER 12u
#define IMGCHECK_INI_BLOCK 2048u
#define IMGCHECK_CRL_PAYLOAD_MAX 0x200000u

// The trust anchors (DER) of the two sign types; configuration of the build.
extern const uint8_t g_pbRootCert0[];
extern const uint32_t g_rootCert0Len;
extern const uint8_t g_pbRootCert1[];
extern const uint32_t g_rootCert1Len;
uint32_t get_cert_len(uint32_t signType);
const uint8_t *get_cert_data(uint32_t signType);

uint32_t get_psscfg(void);
uint32_t get_cms_file_size(uint32_t signType);
void crl_data_free(VerifyToolData *data);
uint32_t read_alloc_file(const char *path, int kind, uint8_t **data, uint32_t *size);
uint32_t verify_tool_check_file_size(int kind, uint32_t size);
uint32_t get_cms_file_info(const VerifyToolData *data, CmsFileInfo *info);
uint32_t parse_image_file(const char *path, VerifyToolData *data, CmsFileInfo *info);
uint32_t get_image_crl_file(const char *imagePath, const char *outPath, VerifyToolData *data);

int32_t verify_tool_get_image_crl(char **argv, VerifyToolData *data);
int32_t verify_tool_cmp_crl_timestamp(char **argv, VerifyToolData *data);
int32_t verify_tool_check_crl_validity(char **argv, VerifyToolData *data);
int32_t verify_tool_verify_img_by_crl(char **argv, VerifyToolData *data);

// The whole program without its process: arguments in, result out.
int32_t ImgcheckMain(int argc, char **argv);
// The exit status of a result: 0 to 6 as they are, everything else 255.
int ImgcheckExitStatus(int32_t result);

#endif
