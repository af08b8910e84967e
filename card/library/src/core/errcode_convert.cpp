// Driver results become library codes here and nowhere else.
#include <cstddef>

#include "vcmi_errcode.h"

namespace {

struct CodeRow {
    int driverCode;
    int libraryCode;
};

// Scanned in order; the first match wins.
constexpr CodeRow kDriverCodes[] = {
    {0, VCMI_OK},
    {1, VCMI_ERR_ID_NOT_FOUND},
    {2, VCMI_ERR_NO_DEVICE},
    {3, VCMI_ERR_INVALID_PARA},
    {4, VCMI_ERR_INVALID_PARA},
    {7, VCMI_ERR_INTERNAL},
    {8, VCMI_ERR_INVALID_PARA},
    {11, VCMI_ERR_ID_NOT_FOUND},
    {13, VCMI_ERR_DOCKER_OCCUPIED},
    {16, VCMI_ERR_DRIVER_16},
    {22, VCMI_ERR_INVALID_PARA},
    {17, VCMI_ERR_DRIVER_17},
    {27, VCMI_ERR_DRIVER_27},
    {46, VCMI_ERR_NO_PERMISSION},
    {51, VCMI_ERR_NOT_INIT},
    {38, VCMI_ERR_OPEN_FILE},
    {58, VCMI_ERR_MEMORY},
    {86, VCMI_ERR_DRIVER_86},
    {87, VCMI_ERR_CONFLICT},
    {VCMI_DRIVER_NOT_SUPPORTED, VCMI_ERR_NOT_SUPPORT},
};
// Adding or removing a row fails the build until this count is changed with it.
static_assert(sizeof(kDriverCodes) / sizeof(kDriverCodes[0]) == 20, "the conversion table has 20 rows");

}  // namespace

// A linear scan, so the rows need no numeric order. Several driver codes share one library code
// (3, 4, 8 and 22 all give VCMI_ERR_INVALID_PARA), so the result can't be turned back. A code
// without a row, such as 5, becomes VCMI_ERR_INTERNAL.
extern "C" int vcmi_vsmi_errcode_convert(int driver_code)
{
    for (const CodeRow &row : kDriverCodes) {
        if (row.driverCode == driver_code) {
            return row.libraryCode;
        }
    }
    return VCMI_ERR_INTERNAL;
}

#include "core/vcmi_internal.h"

int VcmiDriverResult(const VcmiSite &site, const char *driverFunc, int driverCode)
{
    // An unsupported call is not logged as an error, but it is still converted, so the caller sees
    // VCMI_ERR_NOT_SUPPORT.
    if (driverCode != 0 && driverCode != VCMI_DRIVER_NOT_SUPPORTED) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "call %s failed. err is %d.", driverFunc, driverCode);
    }
    return vcmi_vsmi_errcode_convert(driverCode);
}
