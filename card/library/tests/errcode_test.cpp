/*
 * Checks that driver error codes are turned into the library's negative codes, with -8005 for
 * codes that have no entry.
 */
#include <gtest/gtest.h>

#include "vcmi_errcode.h"

namespace {

TEST(DriverCodeConversion, EveryRowAndTheCodesWithoutOne)
{
    // Several driver codes may share one result: 3, 4, 8 and 22 all give -8001.
    const struct {
        int driver;
        int library;
    } rows[] = {
        {0, 0},          {1, -8008},      {2, -8007},  {3, -8001},  {4, -8001},  {7, -8005},
        {8, -8001},      {11, -8008},     {13, -8013}, {16, -8006}, {22, -8001}, {17, -8009},
        {27, -8010},     {46, -8002},     {51, -8012}, {38, -8014}, {58, -8003}, {86, -8022},
        {87, -8020},     {65534, -8255},
        // no row: an internal failure
        {5, -8005},      {65535, -8005},  {-1, -8005}, {-8001, -8005}, {0x7fffffff, -8005},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(vcmi_vsmi_errcode_convert(r.driver), r.library) << "driver code " << r.driver;
    }
}

}  // namespace
