/*
 * Checks text that should hold numbers: digit strings, dotted IPv4 addresses and the private info
 * "host:port;host_id;host_pid". Failure is reported by a false result, with conversion exceptions
 * caught inside. The digit check is the strict base that the last address part and both ids go
 * through, while earlier address parts use the looser conversion alone.
 */
#include <string>

#include "zdx_file_utils.h"
#include "zdx_log.h"

namespace Zdx {

namespace {

// std::stoi as the IPv4 check relies on it (blanks, a sign and trailing
// characters accepted), without letting its exceptions out.
bool StoiValue(const std::string &text, int *out)
{
    try {
        *out = std::stoi(text);
        return true;
    } catch (...) {
        return false;
    }
}

void LogBadPrivInfo(const std::string &info)
{
    ZDX_LOGE("invalid private info %s format, valid format like \"host:port;host_id;host_pid\"", info.c_str());
}

}  // namespace

bool StringUtils::IsIntDigital(const std::string &text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool StringUtils::IpValid(const std::string &text)
{
    if (text.empty()) {
        return false;
    }
    size_t start = 0;
    // Each round takes one part that ends with a dot; the last part has none and is checked after
    // the loop.
    for (int part = 0; part < IP_VALID_PART_NUM; ++part) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            return false;
        }
        int v = 0;
        if (!StoiValue(text.substr(start, dot - start), &v) || v > IP_MAX_NUM) {
            return false;
        }
        start = dot + 1;
    }
    std::string rest = text.substr(start);
    int v = 0;
    // The digit check refuses another dot or trailing characters. The conversion can still fail:
    // "99999999999" is all digits but doesn't fit an int.
    return IsIntDigital(rest) && StoiValue(rest, &v) && v <= IP_MAX_NUM;
}

bool StringUtils::ParsePrivInfo(const std::string &info, std::string &hostId, std::string &hostPid)
{
    size_t first = info.find(';');
    if (first == std::string::npos) {
        LogBadPrivInfo(info);
        return false;
    }
    ZDX_LOGI("info str check host:port;host_id success");
    size_t second = info.find(';', first + 1);
    if (second == std::string::npos) {
        LogBadPrivInfo(info);
        return false;
    }
    ZDX_LOGI("info str check host_id;host_pid success");
    // In "h:1;12;345" the semicolons are at 3 and 6, which gives "12" and "345". A third semicolon
    // would end up in hostPid and fail the digit check. Both outputs are written before they are
    // checked, so after false they may hold refused text.
    hostId = info.substr(first + 1, second - first - 1);
    hostPid = info.substr(second + 1);
    if (!IsIntDigital(hostId)) {
        ZDX_LOGE("hostId is not a number, %s", hostId.c_str());
        return false;
    }
    if (!IsIntDigital(hostPid)) {
        ZDX_LOGE("hostPid is not a number, %s", hostPid.c_str());
        return false;
    }
    ZDX_LOGI("hostId: %s, hostPid: %s", hostId.c_str(), hostPid.c_str());
    ZDX_LOGI("info str check host_id and host_pid number format success");
    return true;
}

}  // namespace Zdx
