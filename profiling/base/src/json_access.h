// What the JSON library's own sources share: direct access to a value's
// payload for the reader, the writer and the release functions.
#ifndef DEVPROF_JSON_ACCESS_H
#define DEVPROF_JSON_ACCESS_H

#include "nano_json.h"

namespace NanoJson {

// What string and array payloads point to; JsonObject is the object one.
using JsonText = std::pmr::string;
using JsonList = std::pmr::vector<JsonValue>;

// Reaches the payload for the reader, writer and release functions.
struct JsonAccess {
    static JsonText *&Str(JsonValue &v) { return v.payload_.str; }
    static JsonList *&Arr(JsonValue &v) { return v.payload_.arr; }
    static JsonObject *&Obj(JsonValue &v) { return v.payload_.obj; }
    static const JsonText *Str(const JsonValue &v) { return v.payload_.str; }
    static const JsonList *Arr(const JsonValue &v) { return v.payload_.arr; }
    static const JsonObject *Obj(const JsonValue &v) { return v.payload_.obj; }
    static int64_t Int(const JsonValue &v) { return v.payload_.i; }
    static uint64_t Uint(const JsonValue &v) { return v.payload_.u; }
    static double Double(const JsonValue &v) { return v.payload_.d; }
    static void SetDouble(JsonValue &v, double d) { v.payload_.d = d; }
    static void SetWord(JsonValue &v, uint64_t w) { v.payload_.word = w; }
};

}  // namespace NanoJson

#endif
