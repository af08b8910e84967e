// JSON records: a record says, field by field, which key it writes and how
// it reads it back; the base owns the document, the parse and the errors.
#ifndef DEVPROF_BASE_INFO_H
#define DEVPROF_BASE_INFO_H

#include <cstdint>
#include <string>

#include "nano_json.h"

namespace analysis::vtvp::message {

class BaseInfo {
public:
    virtual ~BaseInfo() = default;
    virtual void ToObject(NanoJson::Json &doc) const = 0;
    virtual void FromObject(NanoJson::Json &doc) = 0;
    virtual std::string GetStructName() const { return "BaseInfo"; }

    // One compact JSON object holding every key of the record.
    std::string ToString() const;
    // False for empty text, or (with a log line) for text the reader
    // refuses; keys absent from the text leave their fields as they were.
    bool FromString(const std::string &json);
};

// The key-wise read: an absent key (or one read as JSON_INVALID) keeps the
// field; a present key sets it with the read of the field's type (the zero
// result and the library's type line when the member has another type).
void ReadKey(NanoJson::Json &doc, const char *key, std::string &field);
void ReadKey(NanoJson::Json &doc, const char *key, uint64_t &field);
void ReadKey(NanoJson::Json &doc, const char *key, int32_t &field);
void ReadKey(NanoJson::Json &doc, const char *key, uint32_t &field);
void ReadKey(NanoJson::Json &doc, const char *key, bool &field);

}  // namespace analysis::vtvp::message

#endif
