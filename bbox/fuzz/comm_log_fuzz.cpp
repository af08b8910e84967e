// Loop-buffer, char-log and list-log parsing of any area under the two
// layouts firmware uses: a char log and a list log behind a loop-buffer
// head (the first byte picks one, the rest is the area).
#include <vector>

#include "bbox_comm_log.h"
#include "bbox_fuzz_support.h"
#include "bbox_plaintext.h"

namespace {

// Runs the plaintext interpreter over fuzzed bytes with one of two fixed element tables. This
// helper builds the rows at compile time. The entry point picks a table by the first input byte,
// passes a writable copy of the rest as the area, and empties the output folder afterwards.
constexpr ModelElement Elem(const char (&name)[8], uint32_t type, uint32_t a1, uint32_t a2)
{
    ModelElement e{};
    for (size_t i = 0; i < sizeof(name); ++i) {
        e.name[i] = name[i];
    }
    e.type = type;
    e.arg1 = a1;
    e.arg2 = a2;
    return e;
}

// The second number of a feature row equals the count of control rows after it, here 5 and then 1,
// so adding a row means raising it.
const ModelElement kCharLog[] = {
    Elem("lbhead_", ELEM_FEATURE_LOOPBUF, 1, 5),  Elem("readptr", ELEM_CTRL_LPBF_READ, 0, 4),
    Elem("writptr", ELEM_CTRL_LPBF_WRITE, 4, 4),  Elem("buflen_", ELEM_CTRL_LPBF_SIZE, 8, 4),
    Elem("datalen", ELEM_CTRL_LPBF_D_SIZE, 12, 4), Elem("rollbk_", ELEM_CTRL_LPBF_ROLLBK, 16, 1),
    Elem("charlog", ELEM_FEATURE_CHARLOG, 1, 1),  Elem("logtext", ELEM_CTRL_LOOPBUF, 32, 512),
};

const ModelElement kListLog[] = {
    Elem("lbhead_", ELEM_FEATURE_LOOPBUF, 1, 4),  Elem("readptr", ELEM_CTRL_LPBF_READ, 0, 4),
    Elem("writptr", ELEM_CTRL_LPBF_WRITE, 4, 4),  Elem("datalen", ELEM_CTRL_LPBF_D_SIZE, 8, 4),
    Elem("rollbk_", ELEM_CTRL_LPBF_ROLLBK, 12, 1), Elem("listlog", ELEM_FEATURE_LISTLOG, 1, 7),
    Elem("entries", ELEM_CTRL_LSTLOG, 32, 1024),  Elem("magic__", ELEM_CTRL_LSTLOG_MAGIC, 0x4C4F4721, 0),
    Elem("check__", ELEM_CTRL_LSTLOG_CHECK, 0, 4), Elem("strptr_", ELEM_CTRL_LSTLOG_STRPTR, 16, 0),
    Elem("strlen_", ELEM_CTRL_LSTLOG_STRLEN, 4, 2), Elem("nexthd_", ELEM_CTRL_LSTLOG_NEXT, 6, 2),
    Elem("step___", ELEM_CTRL_LSTLOG_STEP, 64, 0),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One byte selects the table and at least one must remain as the area.
    if (size < 2) {
        return 0;
    }
    FileHdlT file{bbox_fuzz::OutDir(), "fuzz.txt", -1};
    std::vector<uint8_t> buf = bbox_fuzz::Writable(data, size, 0, 1);
    // Only the lowest bit counts: 0x02 picks the char log, 0x03 the list log.
    const ModelElement *table = (data[0] & 1) == 0 ? kCharLog : kListLog;
    uint32_t num = (data[0] & 1) == 0 ? sizeof(kCharLog) / sizeof(kCharLog[0]) : sizeof(kListLog) / sizeof(kListLog[0]);
    (void)BboxPlaintextRunTable(&file, table, num, buf.data(), static_cast<uint32_t>(size - 1));
    bbox_fuzz::ClearOut();
    return 0;
}
