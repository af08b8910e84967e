// The exception dump flow against a simulated machine: the device table,
// which events each device gets in each mode, the checks that cut an event
// short, the raw areas and their texts, and the out-of-memory event named
// by the device's own record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bbox_dump.h"
#include "bbox_dump_machine.h"
#include "bbox_exception.h"
#include "bbox_log_fixture.h"

namespace {

namespace fs = std::filesystem;
using bbox_test::Chip;
using bbox_test::DevicesInfoHead;
using bbox_test::DumpRoot;
using bbox_test::kBootFailed;
using bbox_test::kHeartbeatLost;
using bbox_test::kRunning;
using bbox_test::RdrImage;
using bbox_test::RdrRecord;
using testsupport::ScopedEnv;
using Strings = std::vector<std::string>;

// The tool's device file fetch as the dump sees it: recorded, answered with
// the result a test chose.
std::mutex g_fetchLock;
// Filled under the lock while a dump runs. The tests read it without the lock, so they must do so
// after Dump has returned.
std::vector<uint16_t> g_fetched;
int32_t g_fetchResult = 0;

int32_t FakeFetch(uint16_t phyId, const char *desPath, const char *label)
{
    std::lock_guard<std::mutex> lock(g_fetchLock);
    EXPECT_STREQ(label, "bbox");
    EXPECT_NE(desPath, nullptr);
    g_fetched.push_back(phyId);
    // A negative result from here is what turns a running device into a DEVICE_HDC_EXCEPTION
    // event.
    return g_fetchResult;
}

class BboxDumpFlow : public ::testing::Test {
protected:
    BboxDumpFlow() : machine(root), out(root.Path("/out/vosk_logs"))
    {
        fs::create_directories(out.Dir());
        // These globals outlive a fixture, so without the reset one test would see the fetches and
        // the chosen result of the one before.
        g_fetched.clear();
        g_fetchResult = 0;
        BboxSetDevFileFetch(FakeFetch);
    }
    // The hook is process-wide; removing it keeps later code in the same process from calling the
    // fake.
    ~BboxDumpFlow() override { BboxSetDevFileFetch(nullptr); }

    int32_t Dump(BBOX_DUMP_MODE mode, int32_t devId = -1)
    {
        // The id is a logical one, and the default of -1 dumps all devices instead of a single
        // one.
        return BboxDumpException(devId, out.Dir().c_str(), static_cast<uint32_t>(out.Dir().size()), mode);
    }

    // Declared first because the machine, the environment and the output folder are all built from
    // its paths. Members are destroyed in reverse order, so it also goes last.
    testsupport::Sysroot root;
    bbox_test::DumpMachine machine;
    ScopedEnv machineEnv{"ZENTRA_SIM_MACHINE", root.Path("/sim/test.machine")};
    ScopedEnv forceEnv{"ZENTRA_SIM_FORCE", std::nullopt};
    bbox_test::LogCapture log;
    DumpRoot out;
};

// A head whose ring holds one normal record: the black-box area is worth
// reading.
RdrImage HeadWithRecords(uint8_t logNum = 1)
{
    RdrImage rdr;
    // The arguments are the event flag, the record count and the next slot. A count of 0 makes the
    // dump stop at kernel_log, before the black-box area.
    rdr.ApEntry().LogInfo(0, logNum, logNum);
    return rdr;
}

TEST_F(BboxDumpFlow, DeviceTableAndWhoIsDumped)
{
    struct Row {
        const char *name;
        std::string machineKeys;
        std::string chips;
        std::string force;
        std::string table;                      // device_info.txt
        std::map<int, Strings> reasons;         // history per physical id
        int32_t result;
    };
    const std::string lto = "DEVICE_LTO_EXCEPTION";
    // The four head counts are devices reported, devices probed, devices that booted and devices
    // that failed to boot. A lost heartbeat still counts as booted: the last row has one of each,
    // giving 1 and 1. Rows with an event return -1 because no memory regions are described, so the
    // areas cannot be read; the rest have nothing to dump and return 0. A device that was probed
    // but not reported is listed with logical id -1, and a status that cannot be read counts as a
    // failed boot.
    const Row rows[] = {
        {"no device", "probe_list =\n", "", "", DevicesInfoHead(0, 0, 0, 0), {}, 0},
        {"probed but not reported", "probe_list = 0 7\n", Chip(0, kRunning), "",
         DevicesInfoHead(1, 2, 1, 1) + "device-0   0         0           os running\n"
                                       "device-7   7         -1          boot failed\n",
         {{7, {lto}}}, -1},
        {"reported but not probed", "probe_list = 0\n", Chip(0, kRunning) + Chip(1, kHeartbeatLost), "",
         DevicesInfoHead(2, 1, 1, 0) + "device-0   0         0           os running\n", {}, 0},
        {"boot status unreadable", "", Chip(0, "device_status = 1\n"), "",
         DevicesInfoHead(1, 1, 0, 1) + "device-0   0         0           boot failed\n", {{0, {lto}}}, -1},
        {"run status unreadable", "", Chip(0, kRunning), "drvDeviceStatus=7",
         DevicesInfoHead(1, 1, 0, 1) + "device-0   0         0           boot failed\n", {{0, {lto}}}, -1},
        {"probe list unreadable", "", Chip(0, kHeartbeatLost), "halGetDevProbeList=7", DevicesInfoHead(1, 0, 0, 0),
         {}, 0},
        {"heartbeat lost or boot failed", "", Chip(0, kHeartbeatLost) + Chip(1, kBootFailed), "",
         DevicesInfoHead(2, 2, 1, 1) + "device-0   0         0           heartbeat lost\n"
                                       "device-1   1         1           boot failed\n",
         {{0, {"DEVICE_HBL_EXCEPTION"}}, {1, {lto}}}, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The history is appended to by later dumps, so the previous row's folder has to go before
        // the reasons are compared.
        fs::remove_all(out.Dir());
        fs::create_directories(out.Dir());
        machine.Describe(row.chips, row.machineKeys);
        // Replaces the fixture's setting for this row, and the fixture's value comes back at the
        // end of the iteration.
        ScopedEnv force("ZENTRA_SIM_FORCE", row.force);
        EXPECT_EQ(Dump(BBOX_DUMP_MODE_NONE), row.result);
        EXPECT_EQ(out.Read("device_info.txt"), row.table);
        Strings devices;
        for (const auto &[phy, reasons] : row.reasons) {
            devices.push_back("device-" + std::to_string(phy));
            EXPECT_EQ(out.Reasons(phy), reasons) << phy;
        }
        // Compares the whole list of device folders, so a device without an event must not have
        // one.
        EXPECT_EQ(out.Devices(), devices);
    }
}

TEST_F(BboxDumpFlow, ModesChooseTheEvents)
{
    struct Row {
        BBOX_DUMP_MODE mode;
        std::string state;
        int32_t fetchResult;
        Strings reasons;
        size_t fetches;
    };
    // A running device in the plain mode is probed by one file fetch, and gets an event if that
    // fetch fails. The heartbeat mode makes no fetch and passes over a failed boot. Force adds
    // TOOLCHAIN_EXCEPTION to a lost heartbeat but not to a failed boot. The vmcore mode logs that
    // it is unsupported and still records the lost heartbeat.
    const Row rows[] = {
        {BBOX_DUMP_MODE_NONE, kRunning, 0, {}, 1},
        {BBOX_DUMP_MODE_NONE, kRunning, -1, {"DEVICE_HDC_EXCEPTION"}, 1},
        {BBOX_DUMP_MODE_HBL, kRunning, 0, {}, 0},
        {BBOX_DUMP_MODE_HBL, kBootFailed, 0, {}, 0},
        {BBOX_DUMP_MODE_HBL, kHeartbeatLost, 0, {"DEVICE_HBL_EXCEPTION"}, 0},
        {BBOX_DUMP_MODE_FORCE, kHeartbeatLost, 0, {"DEVICE_HBL_EXCEPTION", "TOOLCHAIN_EXCEPTION"}, 0},
        {BBOX_DUMP_MODE_FORCE, kBootFailed, 0, {"DEVICE_LTO_EXCEPTION"}, 0},
        {BBOX_DUMP_MODE_VMCORE, kHeartbeatLost, 0, {"DEVICE_HBL_EXCEPTION"}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + row.state);
        fs::remove_all(out.Dir());
        fs::create_directories(out.Dir());
        machine.Describe(Chip(0, row.state + bbox_test::Regions("0")));
        // The second argument is the DDR status. Any dump here ends after its first area, yet it
        // still counts as successful.
        machine.Regions("0", 1, 0, HeadWithRecords());  // the DDR status cuts every event to one area
        g_fetched.clear();
        g_fetchResult = row.fetchResult;
        EXPECT_EQ(Dump(row.mode), 0);
        EXPECT_EQ(out.Reasons(0), row.reasons);
        // Each reason has an event folder of its own, so two reasons in one dump must give two
        // folders.
        EXPECT_EQ(out.Events(0).size(), row.reasons.size());
        EXPECT_EQ(g_fetched.size(), row.fetches);
    }
    EXPECT_TRUE(log.Has("[BBOX][WARNING] this chip not support export vmcore."));
}

TEST_F(BboxDumpFlow, ChecksCutTheEventShort)
{
    struct Row {
        const char *name;
        uint32_t ddrStatus;
        uint32_t biosStage;
        uint8_t logNum;
        Strings bins;
        const char *stopAt;
    };
    // The dump order is ddr_sram, hdr_snapshot, bios_sram, kernel_log, bbox_ddr_dump. The area
    // that triggers the stop is itself saved and those behind it are not: BIOS stage 9 keeps the
    // first three. The names listed here are sorted, not in dump order.
    const Row rows[] = {
        {"ddr status", 5, 0, 1, {"ddr_sram.bin"}, "ddr_sram"},
        {"bios stage", 0, 9, 1, {"bios_sram.bin", "ddr_sram.bin", "hdr_snapshot.bin"}, "bios_sram"},
        {"empty ring", 0, 0, 0, {"bios_sram.bin", "ddr_sram.bin", "hdr_snapshot.bin", "kernel_log.bin"}, "kernel_log"},
    };
    machine.Describe(Chip(0, kHeartbeatLost + bbox_test::Regions("0")));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(out.Dir());
        fs::create_directories(out.Dir());
        machine.Regions("0", row.ddrStatus, row.biosStage, HeadWithRecords(row.logNum));
        EXPECT_EQ(Dump(BBOX_DUMP_MODE_NONE), 0) << log.Text();
        Strings events = out.Events(0);
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(out.Bins(0, events[0]), row.bins);
        // A stop is a normal end: the event is marked FILEDONE and the dump returns 0, unlike a
        // failed read.
        EXPECT_EQ(out.Done(0, events[0]), "FILEDONE\n");
        EXPECT_TRUE(log.Has(std::string("[device-0] will stop dump on [") + row.stopAt + "]."));
    }
}

TEST_F(BboxDumpFlow, EveryAreaSavedRawAndParsed)
{
    machine.Describe(Chip(0, kHeartbeatLost + bbox_test::Regions("0")));
    machine.Regions("0", 0, 0, HeadWithRecords());
    ASSERT_EQ(Dump(BBOX_DUMP_MODE_NONE), 0) << log.Text();
    Strings events = out.Events(0);
    ASSERT_EQ(events.size(), 1U);
    const std::string event = "device-0/" + events[0];
    // The sizes are those of the raw files; the parsers' text is checked separately below.
    const std::map<std::string, uintmax_t> sizes = {{"ddr_sram.bin", 0x400},       {"hdr_snapshot.bin", 0x80000},
                                                    {"bios_sram.bin", 0x400},      {"kernel_log.bin", 0x1FC000},
                                                    {"bbox_ddr_dump.bin", 0xF00000}};
    for (const auto &[name, size] : sizes) {
        EXPECT_EQ(fs::file_size(out.Dir() + "/" + event + "/bin/" + name), size) << name;
    }
    // Each area's text, from the parsers.
    for (const char *text : {"mntn/ddr_mntn.txt", "mntn/bios_mntn.txt", "log/kernel.log", "bbox/bbox_info.txt"}) {
        EXPECT_TRUE(out.Has(event + "/" + text)) << text;
    }
    EXPECT_NE(out.Read(event + "/log/kernel.log").find("kernel line of 0"), std::string::npos);
    // The directory is named by the host time; the history line says so.
    EXPECT_EQ(events[0].size(), 24U);
    // The time in the history line has to equal the folder name, since that is how a reader gets
    // from the line to the files.
    EXPECT_NE(out.Read("device-0/history.log")
                  .find("system exception code [0x68020002]: ModuleName [DRIVER], ExceptionReason "
                        "[DEVICE_HBL_EXCEPTION], TimeStamp [" +
                        events[0] + "].\n"),
              std::string::npos);
    // The final pass leaves the tree read-only.
    struct stat st {};
    ASSERT_EQ(stat((out.Dir() + "/" + event + "/bin/ddr_sram.bin").c_str(), &st), 0);
    // Files end up readable by their owner alone and without write permission, while folders keep
    // 0700 so that later events can still be added.
    EXPECT_EQ(st.st_mode & 0777, 0400U);
    ASSERT_EQ(stat((out.Dir() + "/" + event + "/bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

TEST_F(BboxDumpFlow, FailedAreaLeavesTheOthers)
{
    // No HDR region: that read fails; the rows behind it are still dumped.
    std::string regions = bbox_test::Regions("0");
    // erase with one argument removes everything from this key to the end of the description.
    regions.erase(regions.find("memory.4 = "));
    machine.Describe(Chip(0, kHeartbeatLost + regions));
    machine.Regions("0", 0, 0, HeadWithRecords());
    // A failed read makes the whole dump return -1 but does not stop it: both areas behind
    // hdr_snapshot are still in the list below.
    EXPECT_EQ(Dump(BBOX_DUMP_MODE_HBL), -1);
    Strings events = out.Events(0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(out.Bins(0, events[0]),
              (Strings{"bbox_ddr_dump.bin", "bios_sram.bin", "ddr_sram.bin", "kernel_log.bin"}));
    EXPECT_EQ(out.Done(0, events[0]), "PROCFAIL\n");
    EXPECT_TRUE(log.Has("read data[hdr_snapshot] failed."));
    EXPECT_TRUE(log.Has("[device-0] dump type[hdr_snapshot] failed."));
}

TEST_F(BboxDumpFlow, LaterDumpsAddToTheHistory)
{
    machine.Describe(Chip(0, kBootFailed + bbox_test::Regions("0")));
    // A DDR status other than 0 limits each of the two dumps to its first area.
    machine.Regions("0", 3, 0, HeadWithRecords());
    ASSERT_EQ(Dump(BBOX_DUMP_MODE_NONE), 0);
    // The first dump left history.log read-only; the second appends to it.
    ASSERT_EQ(Dump(BBOX_DUMP_MODE_NONE), 0) << log.Text();
    EXPECT_EQ(out.Reasons(0), (Strings{"DEVICE_LTO_EXCEPTION", "DEVICE_LTO_EXCEPTION"}));
    Strings events = out.Events(0);
    ASSERT_EQ(events.size(), 2U);
    // The two dumps may fall in the same second, so the fraction in the name has to keep their
    // folders apart.
    EXPECT_NE(events[0], events[1]);
}

TEST_F(BboxDumpFlow, OneLogicalDevice)
{
    machine.Describe(Chip(0, kBootFailed) + Chip(1, kBootFailed));
    // Logical id 5 has no physical id: nothing dumped, the table still written.
    EXPECT_EQ(Dump(BBOX_DUMP_MODE_NONE, 5), -1);
    EXPECT_TRUE(log.Has("get phyId by index[5] failed("));
    EXPECT_TRUE(out.Devices().empty());
    EXPECT_TRUE(out.Has("device_info.txt"));
    // The result is -1 because this machine has no memory regions, but the event folder is made
    // and belongs to the chosen device alone.
    EXPECT_EQ(Dump(BBOX_DUMP_MODE_NONE, 1), -1);
    EXPECT_EQ(out.Devices(), Strings{"device-1"});
}

RdrRecord Oom(const std::string &date)
{
    // The third field is the exception id, which marks the record as out of memory; the tests
    // differ in the date and the slot.
    return RdrRecord{1, 0, 0xA4040001, 42, 2, 0, date};
}

RdrRecord Other(const std::string &date)
{
    // Carries the id of a lost heartbeat, so the search has to pass over it even where it is the
    // newest record.
    return RdrRecord{1, 0, 0x68020002, 139, 1, 0, date};
}

TEST_F(BboxDumpFlow, NewestOutOfMemoryRecordNamesTheEvent)
{
    struct Row {
        const char *name;
        RdrImage rdr;
        std::string tms;
    };
    RdrImage few;
    // Three records in slots 0 to 2. The newest, in slot 2, is of another kind, so the one in slot
    // 1 must win. Its fraction of six digits is filled up with three zeros to the nine used in
    // folder names.
    few.LogInfo(1, 3, 3).Record(0, Oom("20261101080000-000001")).Record(1, Oom("20261101090000-000002"));
    few.Record(2, Other("20261101100000-000003"));
    // 60 records: the ring starts at 55 % 50 = 5 and ends with slot 4.
    RdrImage wrapped;
    // Reading order is 5 to 49 and then 0 to 4, so slot 4 is newer than slot 10. Its date has the
    // smaller fraction, which shows that the place in the ring decides and not the date.
    wrapped.LogInfo(1, 60, 55).Record(4, Oom("20261201000000-000004")).Record(10, Oom("20261201000000-000010"));
    RdrImage beyond;
    // With a count of 2 just slots 0 and 1 hold records; the one left in slot 2 must be ignored.
    beyond.LogInfo(1, 2, 2).Record(0, Other("x")).Record(2, Oom("20261201000000-000002"));
    RdrImage none;
    none.LogInfo(1, 0, 0).Record(0, Oom("20261201000000-000000"));
    const Row rows[] = {
        {"newest of a few", few, "20261101090000-000002000"},
        {"wrapped ring", wrapped, "20261201000000-000004000"},
        {"record past the count", beyond, ""},
        {"no record", none, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Finding no record is also a success, returning 0, so an empty buffer is how the caller
        // tells the difference.
        char tms[32] = {0};
        // A copy is needed because Img is called on it and the row is const.
        RdrImage img = row.rdr;
        ASSERT_EQ(BboxGetDeviceLogTms(img.Img().Data(), static_cast<uint32_t>(img.Img().Size()), tms, sizeof(tms)),
                  0);
        EXPECT_EQ(std::string(tms), row.tms);
    }
    // A head too short for its ring is refused, not read past.
    RdrImage cut = wrapped;
    char tms[32] = {0};
    // The buffer is really longer than 600 bytes; it is the stated length that must be checked
    // against the ring.
    EXPECT_EQ(BboxGetDeviceLogTms(cut.Img().Data(), 600, tms, sizeof(tms)), -1);
}

TEST_F(BboxDumpFlow, OutOfMemoryEventOfARunningDevice)
{
    struct Row {
        const char *name;
        uint16_t eventFlag;
        std::string date;
        BBOX_DUMP_MODE mode;
        int32_t result;
        std::string dir;  // empty: named by the host time; "-": no event
    };
    // An event flag of 1 with an out-of-memory record gives an OS_OOM event in the ALL mode but
    // not in the plain one. With flag 2 the record is ignored and the forced dump reports its own
    // reason. Flag bits that cannot be read fail the dump without an event.
    const Row rows[] = {
        {"device date", 1, "20261201101010-000042", BBOX_DUMP_MODE_ALL, 0, "20261201101010-000042000"},
        {"not in the plain mode", 1, "20261201101010-000042", BBOX_DUMP_MODE_NONE, 0, "-"},
        {"no trigger", 2, "20261201101010-000042", BBOX_DUMP_MODE_FORCE, 0, "force"},
        {"date that leaves the folder", 1, "../../../escape", BBOX_DUMP_MODE_ALL, 0, ""},
        {"unreadable event bits", 0xFFFF, "20261201101010-000042", BBOX_DUMP_MODE_ALL, -1, "-"},
    };
    machine.Describe(Chip(0, kRunning + bbox_test::Regions("0")));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the parent of the output folder too, so nothing from an earlier row is left
        // there.
        fs::remove_all(root.Path("/out"));
        fs::create_directories(out.Dir());
        RdrImage rdr;
        rdr.ApEntry().LogInfo(row.eventFlag, 1, 1).Record(0, Oom(row.date));
        machine.Regions("0", 0, 0, rdr);
        EXPECT_EQ(Dump(row.mode), row.result);
        Strings events = out.Events(0);
        if (row.dir == "-") {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1U);
        if (row.dir == "force") {
            EXPECT_EQ(out.Reasons(0), Strings{"TOOLCHAIN_EXCEPTION"});
            continue;
        }
        EXPECT_EQ(out.Reasons(0), Strings{"OS_OOM"});
        // With no expected name this compares the folder with itself; the length check that
        // follows is then what shows a time-based name.
        EXPECT_EQ(events[0], row.dir.empty() ? events[0] : row.dir);
        EXPECT_EQ(events[0].size(), 24U);
        // This event takes two areas. The SRAM areas and the HDR snapshot are not part of it.
        EXPECT_EQ(out.Bins(0, events[0]), (Strings{"bbox_ddr_dump.bin", "kernel_log.bin"}));
    }
    // From the device's folder the three steps up in the date lead to the root, and 000 is the
    // fill added to a record's fraction. The path would exist if the date had been used as a name.
    EXPECT_FALSE(fs::exists(root.Path("/escape000")));
    EXPECT_TRUE(log.Has("[device-0] oom record date is not a directory name, host time used."));
    EXPECT_TRUE(log.Has("[device-0] check event failed with 65535"));
}

TEST(BboxEventTables, RowsAndNames)
{
    struct Row {
        EXCEPTION_EVENT_TYPE event;
        Strings areas;
        const char *name;
    };
    // The order of the areas is compared too, since it decides what an early stop leaves out. A
    // failed boot has no black-box area in its list.
    const Row rows[] = {
        {EVENT_LOAD_TIMEOUT, {"ddr_sram", "hdr_snapshot", "bios_sram", "kernel_log"}, "LTO"},
        {EVENT_HEARTBEAT_LOST, {"ddr_sram", "hdr_snapshot", "bios_sram", "kernel_log", "bbox_ddr_dump"}, "HBL"},
        {EVENT_DUMP_FORCE, {"ddr_sram", "hdr_snapshot", "bios_sram", "kernel_log", "bbox_ddr_dump"}, "DUMP FORCE"},
        {EVENT_HDC_EXCEPTION, {"kernel_log", "bbox_ddr_dump"}, "HDC"},
        {EVENT_OOM, {"kernel_log", "bbox_ddr_dump"}, "OOM"},
        {EVENT_NONE, {}, "UNDEF"},
        {EVENT_DEVICE, {}, "UNDEF"},
    };
    for (const Row &row : rows) {
        const DumpDataConfig *table = BboxGetDataConfig(row.event);
        Strings areas;
        // The size is asked for separately and is 0 for an event without areas, so the table
        // pointer is not read in that case.
        for (uint32_t i = 0; i < BboxGetDataConfigSize(row.event); ++i) {
            areas.push_back(table[i].name);
        }
        EXPECT_EQ(areas, row.areas) << row.name;
        EXPECT_STREQ(BboxGetEventName(row.event), row.name);
    }
    EXPECT_STREQ(BboxGetDevicesStatusDes(SOC_STATUS_OS_RUNNING), "os running");
    // A status without a description gives a fixed word and not a null pointer.
    EXPECT_STREQ(BboxGetDevicesStatusDes(9), "unknown");
}

}  // namespace
