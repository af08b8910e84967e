// JSON records: the job context and the profiling parameter record, driven
// by the record's own key table, and the whole-record checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <memory>
#include <set>
#include <string>

#include "job_context.h"
#include "param_validation.h"
#include "profile_params.h"
#include "prof_log_fixture.h"
#include "testsupport/run_program.h"

namespace {

using analysis::vtvp::common::validation::ParamValidation;
using analysis::vtvp::message::JobContext;
using analysis::vtvp::message::PROFILE_PARAM_KEY_COUNT;
using analysis::vtvp::message::PROFILE_PARAM_KEYS;
using analysis::vtvp::message::ProfileParamKey;
using analysis::vtvp::message::ProfileParams;

// Looks a key up by its exact text with a linear scan and returns a reference into the table
// itself, so nothing is copied. An unknown name throws, so a misspelt key in a test fails with
// that name instead of reading some other row.
const ProfileParamKey &Key(const std::string &name)
{
    for (size_t i = 0; i < PROFILE_PARAM_KEY_COUNT; ++i) {
        if (name == PROFILE_PARAM_KEYS[i].key) {
            return PROFILE_PARAM_KEYS[i];
        }
    }
    throw std::runtime_error("no key " + name);
}

// Keys whose fields differ between two records (the four fields without a
// key are compared too, under their own names).
std::set<std::string> Differences(const ProfileParams &a, const ProfileParams &b)
{
    std::set<std::string> diff;
    for (size_t i = 0; i < PROFILE_PARAM_KEY_COUNT; ++i) {
        const auto &k = PROFILE_PARAM_KEYS[i];
        // The field variant holds member pointers of several types. The generic lambda is
        // instantiated for each of them, so both records are compared in the field's own type. A
        // new field type in the table needs an operator== for this to build.
        std::visit([&](auto m) { if (!(a.*m == b.*m)) diff.insert(k.key); }, k.field);
    }
    if (a.taskBlockShrink != b.taskBlockShrink) diff.insert("taskBlockShrink");
    if (a.qosEventIds != b.qosEventIds) diff.insert("qosEventIds");
    if (a.iterationId != b.iterationId) diff.insert("iterationId");
    if (a.modelId != b.modelId) diff.insert("modelId");
    return diff;
}

class RecordsTest : public devproftest::ProfLogTest {};

TEST_F(RecordsTest, DefaultParamsWriteEveryKeyOnceAndReadBack)
{
    // The key count is pinned as a literal here, in the set size below and in the Python output,
    // so adding or removing a key means changing all three.
    ASSERT_EQ(PROFILE_PARAM_KEY_COUNT, 126u);
    std::set<std::string> names;
    for (size_t i = 0; i < PROFILE_PARAM_KEY_COUNT; ++i) {
        names.insert(PROFILE_PARAM_KEYS[i].key);
    }
    // The set collapses repeated names, so a size equal to the table length proves that no key is
    // listed twice.
    EXPECT_EQ(names.size(), 126u);

    ProfileParams original;
    const std::string text = original.ToString();
    // An independent JSON reader counts the keys.
    if (access("/usr/bin/python3", X_OK) == 0) {
        testsupport::ProgramOptions input;
        input.stdinText = text;
        auto count = testsupport::RunProgram(
            {"/usr/bin/python3", "-c", "import json,sys; print(len(json.load(sys.stdin)))"}, input);
        // The reader prints the number of distinct keys and a newline. Its stderr is added to the
        // message so that a JSON parse failure shows its traceback. Without an executable python3
        // at that path this check is skipped, not failed.
        EXPECT_EQ(count.out, "126\n") << count.err;
    }
    // The quotes are part of the search text, so a longer key that merely contains one of these
    // names does not match.
    for (const char *absent : {"taskBlockShrink", "qosEventIds", "iterationId", "modelId"}) {
        EXPECT_EQ(text.find(std::string("\"") + absent + "\""), std::string::npos) << absent;
    }
    ProfileParams copy;
    ASSERT_TRUE(copy.FromString(text));
    EXPECT_TRUE(Differences(original, copy).empty());
    EXPECT_TRUE(copy.FromString("{}"));
    EXPECT_TRUE(Differences(original, copy).empty());
    // The keyless fields are ignored on reading, not refused: parsing succeeds and none of the
    // values arrives. Differences compares these four fields as well, so an empty set proves it.
    EXPECT_TRUE(copy.FromString(R"({"taskBlockShrink":"on","iterationId":"5","modelId":"7","qosEventIds":[1]})"));
    EXPECT_TRUE(Differences(original, copy).empty());
    // Pins the default itself, since the comparisons above only set one default-built record
    // against another.
    EXPECT_EQ(copy.iterationId, "-1");
}

// Feeds each key alone into a fresh record and expects the set of differences to hold just that
// key. For hostProfiling the text is {"hostProfiling":true} and the expected set is
// {hostProfiling}. Two keys bound to one field would show up as two names.
TEST_F(RecordsTest, EachKeySetsExactlyItsField)
{
    for (size_t i = 0; i < PROFILE_PARAM_KEY_COUNT; ++i) {
        const auto &k = PROFILE_PARAM_KEYS[i];
        // Picks a JSON value by field type. It has to differ from the field's default: a bool that
        // defaults to true, or a number that defaults to 12345, would give an empty difference set
        // and fail the test.
        const std::string value = std::visit(
            [](auto m) -> std::string {
                using T = std::remove_reference_t<decltype(ProfileParams().*m)>;
                // Member access on a temporary yields an rvalue reference type, so the reference
                // is stripped from T first. Otherwise neither is_same test would match, and
                // strings and bools would get the number too.
                if constexpr (std::is_same_v<T, std::string>) {
                    return "\"changed\"";
                } else if constexpr (std::is_same_v<T, bool>) {
                    return "true";
                } else {
                    return "12345";
                }
            },
            k.field);
        ProfileParams p;
        ASSERT_TRUE(p.FromString(std::string("{\"") + k.key + "\":" + value + "}")) << k.key;
        EXPECT_EQ(Differences(ProfileParams(), p), std::set<std::string>{k.key}) << k.key;
    }
}

TEST_F(RecordsTest, WrongTypesReadAsZeroWithALine)
{
    // A mistyped value does not fail the parse; the field becomes zero, empty or false and one
    // line is logged. A null line marks a conversion that must stay silent. Numbers are accepted
    // for a bool: 1 reads as true, yet 256 reads as false, as when only the low eight bits (0x100
    // gives 0x00) are kept.
    struct Case {
        const char *json;
        std::function<bool(const ProfileParams &)> check;
        const char *line;
    } cases[] = {
        {R"({"aiv_sampling_interval":"15"})", [](const ProfileParams &p) { return p.aiv_sampling_interval == 0; },
         "Invalid data type for int variable"},
        {R"({"ai_core_metrics":5})", [](const ProfileParams &p) { return p.ai_core_metrics.empty(); },
         "Invalid data type for string variable"},
        {R"({"isCancel":1})", [](const ProfileParams &p) { return p.isCancel; }, nullptr},
        {R"({"isCancel":256})", [](const ProfileParams &p) { return !p.isCancel; }, nullptr},
        {R"({"hostProfiling":"yes"})", [](const ProfileParams &p) { return !p.hostProfiling; },
         "Invalid data type for boolean variable"},
        {R"({"hostProfilingSamplingInterval":-5})",
         [](const ProfileParams &p) {
             // The field is unsigned 32-bit, so -5 wraps to 4294967296 - 5 = 4294967291, and
             // ToString writes that wrapped value, not -5.
             return p.hostProfilingSamplingInterval == 4294967291u &&
                    p.ToString().find("\"hostProfilingSamplingInterval\":4294967291") != std::string::npos;
         },
         nullptr},
    };
    for (const auto &c : cases) {
        // Cleared for each case, because the same line is expected by count and a leftover from an
        // earlier case would spoil both the count and the silence check.
        ClearLog();
        ProfileParams p;
        ASSERT_TRUE(p.FromString(c.json)) << c.json;
        EXPECT_TRUE(c.check(p)) << c.json;
        if (c.line != nullptr) {
            EXPECT_EQ(LogWith(c.line).size(), 1u) << c.json;
        } else {
            EXPECT_TRUE(LogLines().empty()) << c.json;
        }
    }
}

TEST_F(RecordsTest, JobContextRoundTripAndBadText)
{
    JobContext ctx;
    ctx.result_dir = "/var/log/prof";
    ctx.module = "DATA_PREPROCESS";
    ctx.tag = "ts_track";
    ctx.dev_id = "64";
    ctx.job_id = "7";
    // Both times lie far above 2^53, so a detour through a double would round them; the exact
    // comparison after reading back would catch that.
    ctx.chunkStartTime = 1700000000123456789ULL;
    ctx.chunkEndTime = 1700000000987654321ULL;
    ctx.dataModule = -3;
    ctx.stream_enabled = "off";
    JobContext back;
    ASSERT_TRUE(back.FromString(ctx.ToString()));
    // Comparing texts covers whatever ToString writes, but a value lost in writing would be
    // missing from both sides. The direct field checks that follow close that gap for three
    // fields.
    EXPECT_EQ(back.ToString(), ctx.ToString());
    EXPECT_EQ(back.chunkStartTime, 1700000000123456789ULL);
    EXPECT_EQ(back.dataModule, -3);
    EXPECT_EQ(back.dev_id, "64");

    JobContext same = back;
    // Empty text is refused silently, while valid JSON that is not an object is refused with a
    // line. The log is not cleared in this test, so the silence check must come before the "[1]"
    // case.
    EXPECT_FALSE(same.FromString(""));
    EXPECT_TRUE(LogLines().empty());
    // The record holds non-default values here, so equal text afterwards shows that absent keys
    // keep their old values and are not reset.
    EXPECT_TRUE(same.FromString("{}"));
    EXPECT_EQ(same.ToString(), ctx.ToString());
    EXPECT_FALSE(same.FromString("[1]"));
    EXPECT_EQ(LogWith("JobContext ::FromString(): Input json string error").size(), 1u);
    EXPECT_EQ(same.ToString(), ctx.ToString());
    // One mistyped field does not stop the others: dataModule goes from -3 to 0, not to 3, while
    // tag is still read.
    EXPECT_TRUE(same.FromString(R"({"dataModule":"3","tag":"t2"})"));
    EXPECT_EQ(same.dataModule, 0);
    EXPECT_EQ(same.tag, "t2");
    EXPECT_EQ(LogWith("Invalid data type for int variable").size(), 1u);
    ProfileParams params;
    EXPECT_FALSE(params.FromString("{\"a\":"));
    EXPECT_EQ(LogWith("ProfileParams ::FromString(): Input string is empty").size(), 1u);
}

class RecordChecksTest : public devproftest::ProfLogTest {
protected:
    // A record the whole check accepts: one device chosen.
    static std::shared_ptr<ProfileParams> Valid()
    {
        // Each call builds a new record, so a test can spoil one field without affecting the next
        // case.
        auto p = std::make_shared<ProfileParams>();
        // A default-built record fails the whole check for want of a device, app or host_sys.
        p->devices = "0";
        return p;
    }
    ParamValidation &v_ = *ParamValidation::instance();
};

TEST_F(RecordChecksTest, StorageLimit)
{
    // The check may rewrite the field, which is what "after" pins: 199MB is refused, yet the field
    // is raised to 200MB, while the other refused values stay as given. An empty limit is accepted
    // but still logged. The upper bound is 2^32 - 1, so 4294967295MB passes and one more fails;
    // the eleven-digit value is refused with a different line.
    struct Case {
        const char *limit;
        bool ok;
        const char *after;
        const char *line;
    } cases[] = {
        {"", true, "", "storage_limit is empty"},
        {"MB", false, "MB", "storage_limit:MB, length is less than 3"},
        {"199MB", false, "200MB", "storage_limit:199MB, min value is 200MB"},
        {"200MB", true, "200MB", nullptr},
        {"4294967295MB", true, "4294967295MB", nullptr},
        {"4294967296MB", false, "4294967296MB", "storage_limit:4294967296MB, max value is 4294967295MB"},
        {"12345678901MB", false, "12345678901MB", "storage_limit:12345678901MB, valid range is 200~4294967296"},
        {"2GB", false, "2GB", "storage_limit:2GB, not end with MB"},
        {"2xMB", false, "2xMB", "storage_limit:2xMB, invalid numbers"},
    };
    for (const auto &c : cases) {
        ClearLog();
        auto p = Valid();
        p->storageLimit = c.limit;
        EXPECT_EQ(v_.CheckStorageLimit(p), c.ok) << c.limit;
        EXPECT_EQ(p->storageLimit, c.after) << c.limit;
        // A null line only skips the log check here; it does not demand silence.
        if (c.line != nullptr) {
            EXPECT_EQ(LogWith(c.line).size(), 1u) << c.limit;
        }
    }
}

TEST_F(RecordChecksTest, EveryIntervalIsChecked)
{
    // Pairs each record key with the name used in the log line. The two can differ: qccsInterval
    // is reported as qccl.
    const std::pair<const char *, const char *> intervals[] = {
        {"aiv_sampling_interval", "aiv"},
        {"qccsInterval", "qccl"},
        {"pcieInterval", "pcie"},
        {"roceInterval", "roce"},
        {"llc_interval", "llc"},
        {"ddr_interval", "ddr"},
        {"hbmInterval", "hbm"},
        {"cpu_sampling_interval", "cpu_profiling"},
        {"sys_sampling_interval", "sys_profiling"},
        {"pid_sampling_interval", "pid_profiling"},
        {"hardware_mem_sampling_interval", "hardware_mem"},
        {"io_sampling_interval", "io_profiling"},
        {"interconnection_sampling_interval", "interconnection_profiling"},
        {"pixa_sampling_interval", "pixa_profiling"},
        {"nicInterval", "nicProfiling"},
        {"aicore_sampling_interval", "aicore_profiling"},
    };
    // Baseline: the default intervals pass, so each refusal below comes from the one field set to
    // zero.
    EXPECT_TRUE(v_.CheckProfilingIntervalIsValid(Valid()));
    for (const auto &[key, name] : intervals) {
        ClearLog();
        // The std::get below requires the key's field to be an int32_t member and throws
        // std::bad_variant_access for any other type.
        auto p = Valid();
        (*p).*std::get<int32_t ProfileParams::*>(Key(key).field) = 0;
        EXPECT_FALSE(v_.CheckProfilingIntervalIsValid(p)) << key;
        // Counted before the whole-record check runs, since that check covers the intervals too
        // and could log the same line again.
        EXPECT_EQ(LogWith(std::string("invalid ") + name + " interval: 0").size(), 1u) << key;
        EXPECT_FALSE(v_.CheckProfilingParams(p)) << key;
        EXPECT_EQ(LogWith("[CheckProfilingParams]profiling interval is illegal").size(), 1u) << key;
    }
    EXPECT_FALSE(v_.CheckProfilingIntervalIsValidTWO(nullptr));
    EXPECT_EQ(LogWith("[CheckProfilingIntervalIsValidTWO]params is null").size(), 1u);
}

TEST_F(RecordChecksTest, SwitchGroupsAndTheWholeRecord)
{
    auto p = Valid();
    p->taskTsfw = "maybe";
    // An invalid taskTsfw is only logged and the group still passes, whereas an invalid hwts_log
    // fails the group without a line. Only the whole-record check then reports the latter.
    EXPECT_TRUE(v_.CheckProfilingSwitchIsValid(p));
    EXPECT_EQ(LogWith("Control switch taskTsfw is not valid.").size(), 1u);
    p = Valid();
    p->hwts_log = "maybe";
    // Drops the taskTsfw line, which would otherwise break the empty-log expectation.
    ClearLog();
    EXPECT_FALSE(v_.CheckProfilingSwitchIsValid(p));
    EXPECT_TRUE(LogLines().empty());
    EXPECT_FALSE(v_.CheckProfilingParams(p));
    EXPECT_EQ(LogWith("[CheckProfilingParams]profiling switch is illegal").size(), 1u);
    EXPECT_FALSE(v_.CheckSystemTraceSwitchProfiling(nullptr));
    EXPECT_EQ(LogWith("[CheckSystemTraceSwitchProfiling]params is null").size(), 1u);

    EXPECT_TRUE(v_.CheckProfilingParams(Valid()));
    auto fresh = std::make_shared<ProfileParams>();
    EXPECT_FALSE(v_.CheckProfilingParams(fresh)) << "no device, app or host_sys";
    // Nothing stands between the colon and "is illegal" because the devices value is empty.
    EXPECT_EQ(LogWith("[CheckProfilingParams]devices: is illegal").size(), 1u);
    // The same refused record passes once host profiling is on, so a device is not required in
    // that case.
    fresh->hostProfiling = true;
    EXPECT_TRUE(v_.CheckProfilingParams(fresh));
    EXPECT_FALSE(v_.CheckProfilingParams(nullptr));
    EXPECT_EQ(LogWith("[CheckProfilingParams]params is nullptr.").size(), 1u);

    // Each of the last three cases spoils one field of a fresh valid record, so that field is the
    // only cause of refusal. The expected lines differ, so the log need not be cleared in between.
    p = Valid();
    p->l2CacheTaskProfilingEvents = "0x1,ff";
    EXPECT_FALSE(v_.CheckProfilingParams(p));
    EXPECT_EQ(LogWith("[CheckProfilingParams]l2CacheTaskProfilingEvents is illegal").size(), 1u);
    p = Valid();
    p->llc_profiling_events = "a;b";
    EXPECT_FALSE(v_.CheckProfilingParams(p));
    EXPECT_EQ(LogWith("[CheckProfilingParams]llc_profiling_events is illegal").size(), 1u);
    p = Valid();
    p->ai_core_metrics = "Custom:zz";
    EXPECT_FALSE(v_.CheckProfilingParams(p));
    EXPECT_EQ(LogWith("[CheckProfilingParams]profiling ai_core_metrics is illegal").size(), 1u);
}

}  // namespace
