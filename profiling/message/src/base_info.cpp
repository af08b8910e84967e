/*
 * Turns records into JSON text and back. ToString and FromString create the document and call the
 * record's own ToObject or FromObject, which for JobContext go key by key. Reads pass through the
 * ReadKey overloads into ReadPresent, which assigns a field when its key is there. Exceptions from
 * parsing or from reading a field end in FromString as a log line and a false result.
 */
#include "base_info.h"

#include <exception>

#include "job_context.h"
#include "prof_log.h"

namespace analysis::vtvp::message {

std::string BaseInfo::ToString() const
{
    NanoJson::Json doc;
    ToObject(doc);
    return doc.ToString();
}

bool BaseInfo::FromString(const std::string &json)
{
    if (json.empty()) {
        return false;
    }
    try {
        NanoJson::Json doc;
        // Parsing comes before any field is touched, so malformed text leaves the record
        // unchanged. An exception out of FromObject can leave the fields read before it already
        // updated.
        doc.Parse(json);
        FromObject(doc);
        return true;
    } catch (const std::exception &e) {
        PROF_LOGE("%s ::FromString(): %s", GetStructName().c_str(), e.what());
        return false;
    }
}

namespace {

// Holds the presence test once for all field types; the caller's lambda supplies the typed read.
template <typename T, typename Read>
void ReadPresent(NanoJson::Json &doc, const char *key, T &field, Read read)
{
    NanoJson::JsonValue &member = doc[key];
    if (member.type_ != NanoJson::JSON_INVALID) {
        field = read(member);
    }
}

}  // namespace

void ReadKey(NanoJson::Json &doc, const char *key, std::string &field)
{
    ReadPresent(doc, key, field, [](const NanoJson::JsonValue &v) { return v.GetValue<std::string>(); });
}

void ReadKey(NanoJson::Json &doc, const char *key, uint64_t &field)
{
    // unsigned long carries all 64 bits under an LP64 ABI such as 64-bit Linux; with a 32-bit
    // long, large time stamps would be cut.
    ReadPresent(doc, key, field, [](const NanoJson::JsonValue &v) { return v.GetValue<unsigned long>(); });
}

void ReadKey(NanoJson::Json &doc, const char *key, int32_t &field)
{
    ReadPresent(doc, key, field, [](const NanoJson::JsonValue &v) { return v.GetValue<int>(); });
}

// Written as an unsigned number, read with the signed 32-bit read: the low
// 32 bits are kept as they are (-5 reads as 4294967291).
void ReadKey(NanoJson::Json &doc, const char *key, uint32_t &field)
{
    ReadPresent(doc, key, field,
                [](const NanoJson::JsonValue &v) { return static_cast<uint32_t>(v.GetValue<int>()); });
}

void ReadKey(NanoJson::Json &doc, const char *key, bool &field)
{
    ReadPresent(doc, key, field, [](const NanoJson::JsonValue &v) { return v.GetValue<bool>(); });
}

void JobContext::ToObject(NanoJson::Json &doc) const
{
    doc["result_dir"] = result_dir;
    doc["module"] = module;
    doc["tag"] = tag;
    doc["dev_id"] = dev_id;
    doc["job_id"] = job_id;
    doc["chunkStartTime"] = chunkStartTime;
    doc["chunkEndTime"] = chunkEndTime;
    doc["dataModule"] = dataModule;
    doc["stream_enabled"] = stream_enabled;
}

// The key strings must stay equal to those in ToObject: a key spelled differently counts as absent
// and its field silently keeps its old value.
void JobContext::FromObject(NanoJson::Json &doc)
{
    ReadKey(doc, "result_dir", result_dir);
    ReadKey(doc, "module", module);
    ReadKey(doc, "tag", tag);
    ReadKey(doc, "dev_id", dev_id);
    ReadKey(doc, "job_id", job_id);
    ReadKey(doc, "chunkStartTime", chunkStartTime);
    ReadKey(doc, "chunkEndTime", chunkEndTime);
    ReadKey(doc, "dataModule", dataModule);
    ReadKey(doc, "stream_enabled", stream_enabled);
}

}  // namespace analysis::vtvp::message
