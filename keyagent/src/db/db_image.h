// What the database's sources share: the file image reader (also driven by
// the fuzz target, which skips the HMAC check) and the record helpers.
#ifndef KEYAGENT_DB_IMAGE_H
#define KEYAGENT_DB_IMAGE_H

#include <stddef.h>

#include "keyagent/ka_db.h"

namespace keyagent {

enum class HmacCheck { kVerify, kSkip };

// Parses a whole database file image into db (which must be empty).
// Returns 0, 202 (integrity) or 203 (read or parse); db is untouched on a
// failure.
int ParseDbImage(const unsigned char *image, size_t len, KeyagentDb *db, HmacCheck check);

// Frees the record lists and the data block and clears the counters.
void ClearDbRecords(KeyagentDb *db);

}  // namespace keyagent

#endif
