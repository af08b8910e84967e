// Feeds arbitrary bytes to the database file reader. The HMAC check is
// skipped here only, so the record parser behind it is reached; a parsed
// database must rebuild its data block from its records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../src/db/db_image.h"
#include "keyagent/ka_log.h"

namespace {

void Quiet(const char *, int, const char *, va_list) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_logWrapper.runWriter = Quiet;
    KeyagentDb db{};
    if (keyagent::ParseDbImage(data, size, &db, keyagent::HmacCheck::kSkip) == 0 && db.recordsNum > 0 &&
        RebuildDbData(&db) != 0) {
        abort();
    }
    keyagent::ClearDbRecords(&db);
    return 0;
}
