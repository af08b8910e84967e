// Hardware addresses of the host's interfaces.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "boundsafe.h"
#include "portos.h"

namespace {

// 2048 bytes of interface records, as many as fit.
constexpr size_t IFCONF_RECORDS = 2048 / sizeof(struct ifreq);

// Writes 17 characters and a terminator: the bytes 0, 26, 43, 60, 77, 94 become 00-1A-2B-3C-4D-5E.
// The result is negative when the text does not fit.
int FormatMac(const unsigned char *mac, mmMacAddrText *entry)
{
    return snprintf_s(entry->addr, sizeof(entry->addr), sizeof(entry->addr) - 1,
                      "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                      mac[5]);
}

// Fills list from the interfaces of ifc; the number written, or -1 when a
// copy failed.
int32_t CollectMacs(int sock, const struct ifconf &ifc, mmMacAddrText *list)
{
    // The system leaves the number of bytes it filled in ifc_len; with 40-byte records, 80 means
    // two interfaces.
    int32_t listed = ifc.ifc_len / static_cast<int32_t>(sizeof(struct ifreq));
    int32_t written = 0;
    for (int32_t i = 0; i < listed; ++i) {
        struct ifreq req {};
        if (strcpy_s(req.ifr_name, sizeof(req.ifr_name), ifc.ifc_req[i].ifr_name) != EOK) {
            return MM_FAILED;
        }
        // An interface that went away since the listing is skipped like the loopback, not treated
        // as an error.
        if (ioctl(sock, SIOCGIFFLAGS, &req) != 0 || (req.ifr_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        // Flags and hardware address share a union in ifreq, so this call overwrites the flags;
        // they have to be tested before it.
        if (ioctl(sock, SIOCGIFHWADDR, &req) != 0) {
            continue;
        }
        const auto *mac = reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data);
        // Indexed by written, not i, so skipped interfaces leave no gaps: for lo, eth0, eth1 the
        // entries land in 0 and 1.
        if (FormatMac(mac, &list[written]) < 0) {
            return MM_FAILED;
        }
        ++written;
    }
    return written;
}

}  // namespace

extern "C" {

// On success the caller owns *list and releases it with mmGetMacFree. After a failure past the
// null check, *count is 0 and *list is untouched.
int32_t mmGetMac(mmMacAddrText **list, int32_t *count)
{
    if (list == nullptr || count == nullptr) {
        return MM_INVALID_PARAM;
    }
    *count = 0;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return MM_FAILED;
    }
    struct ifreq records[IFCONF_RECORDS] = {};
    struct ifconf ifc {};
    // In and out: the buffer's capacity before the ioctl, the bytes used after it.
    ifc.ifc_len = static_cast<int>(sizeof(records));
    ifc.ifc_req = records;
    if (ioctl(sock, SIOCGIFCONF, &ifc) != 0) {
        close(sock);
        return MM_FAILED;
    }
    size_t listed = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq);
    // At least one entry is requested, because calloc of zero entries may return null and would
    // look like a lack of memory.
    auto *macs = static_cast<mmMacAddrText *>(calloc(listed > 0 ? listed : 1, sizeof(mmMacAddrText)));
    if (macs == nullptr) {
        close(sock);
        return MM_FAILED;
    }
    int32_t written = CollectMacs(sock, ifc, macs);
    close(sock);
    // Finding no usable interface is a failure too, so success means at least one address.
    if (written <= 0) {
        free(macs);
        return MM_FAILED;
    }
    *list = macs;
    *count = written;
    return MM_OK;
}

int32_t mmGetMacFree(mmMacAddrText *list, int32_t count)
{
    if (list == nullptr || count < 0) {
        return MM_INVALID_PARAM;
    }
    free(list);
    return MM_OK;
}

}  // extern "C"
