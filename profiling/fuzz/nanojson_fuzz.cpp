// The JSON reader on arbitrary bytes: it either builds a document or throws
// its error, and what the writer makes of a document reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "nano_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string written;
    try {
        NanoJson::Json doc(text);
        written = doc.ToString();
    } catch (const std::runtime_error &) {
        return 0;
    }
    if (written.size() <= NanoJson::helper::JSON_MAX_TEXT) {
        try {
            NanoJson::Json again(written);
        } catch (const std::runtime_error &) {
            std::abort();  // the writer made text its own reader refuses
        }
    }
    return 0;
}
