// Library codes become tool codes through one table, so a handler never
// prints or returns a raw library code by accident.
#include "npu_errcode.h"

const npu_errcode_row npu_vcmi_errcode_table[] = {
    {0, 0},
    {-8000, -9000}, {-8001, -9001}, {-8002, -9002}, {-8003, -9003}, {-8004, -9004}, {-8005, -9005},
    {-8006, -9006}, {-8007, -9007}, {-8008, -9008}, {-8009, -9009}, {-8010, -9010}, {-8011, -9011},
    {-8012, -9012}, {-8013, -9013}, {-8014, -9014}, {-8015, -9015}, {-8016, -9016},
    {-8017, -9021},
    {-8020, -9020},
    {-8022, -9022},
    {-8255, -9255},
};
const size_t npu_vcmi_errcode_table_rows = sizeof(npu_vcmi_errcode_table) / sizeof(npu_vcmi_errcode_table[0]);
static_assert(sizeof(npu_vcmi_errcode_table) / sizeof(npu_vcmi_errcode_table[0]) == 22, "22 mapped codes");

int npu_convert_vcmi_errcode(int library_code)
{
    for (size_t i = 0; i < npu_vcmi_errcode_table_rows; ++i) {
        if (npu_vcmi_errcode_table[i].library_code == library_code) {
            return npu_vcmi_errcode_table[i].cli_code;
        }
    }
    return NPU_ERR_INTERNAL;
}
