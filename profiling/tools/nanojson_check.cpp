// nanojson_check [--sorted] FILE...: reads each FILE as a JSON document with
// the profiling library's reader and prints one line: what the writer makes
// of it, or the reader's error. --sorted prints object members in key order,
// so outputs can be compared whatever the hash order. Exit 0 when every file
// parsed, 1 when one was refused, 2 for usage or an unreadable file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "nano_json.h"
#include "testsupport/helper_cli.h"

namespace {

using NanoJson::JsonValue;

void PrintSorted(const JsonValue &v, std::string &out)
{
    if (v.type_ == NanoJson::JSON_OBJECT) {
        auto members = v.GetValue<NanoJson::JsonObject>();
        std::map<std::string, JsonValue> sorted(members.begin(), members.end());
        std::string keys = "{";
        bool first = true;
        for (const auto &[key, member] : sorted) {
            JsonValue k;
            k = key;
            keys += first ? "" : ",";
            first = false;
            keys += NanoJson::helper::ToString(k) + ":";
            NanoJson::helper::MemoryFree(k);
            PrintSorted(member, keys);
        }
        out += keys + "}";
    } else if (v.type_ == NanoJson::JSON_ARRAY) {
        auto elements = v.GetValue<NanoJson::JsonArray>();
        out += "[";
        for (size_t i = 0; i < elements.size(); ++i) {
            out += i != 0 ? "," : "";
            PrintSorted(elements[i], out);
        }
        out += "]";
    } else {
        out += NanoJson::helper::ToString(v);
    }
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: nanojson_check [--sorted] FILE...\n"
                 "Reads each FILE as a JSON document and prints what the writer makes of it, or\n"
                 "the reader's error; --sorted prints object members in key order.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    int first = 1;
    bool sorted = false;
    if (argc > 1 && std::string(argv[1]) == "--sorted") {
        sorted = true;
        first = 2;
    }
    bool options = first < argc;
    for (int i = first; i < argc; ++i) {
        options = options && argv[i][0] != '-';
    }
    if (!options) {
        return testsupport::BadCommandLine(Usage);
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        // Only a regular file is read: a folder or a device is no document.
        struct stat st;
        std::ifstream in;
        if (stat(argv[i], &st) == 0 && S_ISREG(st.st_mode)) {
            in.open(argv[i], std::ios::binary);
        }
        if (!in.is_open() || !in) {
            std::fprintf(stderr, "nanojson_check: cannot read %s\n", argv[i]);
            return 2;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            NanoJson::Json doc(text);
            std::string out;
            if (sorted) {
                PrintSorted(doc.GetJsonValue(), out);
            } else {
                out = doc.ToString();
            }
            std::printf("%s\n", out.c_str());
        } catch (const std::runtime_error &e) {
            std::printf("%s\n", e.what());
            status = 1;
        }
    }
    return status;
}
