// The simulated key management component: domains and master keys in a
// main and a backup key store, read and written only through the caller's
// file callbacks, under the caller's process lock so that several processes
// can share one pair of key stores.
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "quill.h"

namespace {

// Eight bytes without a terminator, written first in each store and compared by Parse; changing
// them makes existing stores count as damaged.
constexpr char kMagic[8] = {'Q', 'S', 'I', 'M', 'K', 'S', '0', '1'};
constexpr size_t kKeySize = 32;
constexpr size_t kHashSize = 32;
// 4 MiB (4194304 bytes); ReadStore treats a larger file as damaged rather than load it.
constexpr long kMaxStoreSize = 4 << 20;

// A new key is inactive until its status is set. Several keys of a domain may be active at once;
// QuillSimActiveKey then picks the highest id.
struct MasterKey {
    uint32_t id = 0;
    uint8_t active = 0;
    unsigned char key[kKeySize] = {};
};

// Key length and lifetime are stored as given by QuillAddDomainKeyTypeEx and don't affect key
// creation: a master key is kKeySize bytes long.
struct Domain {
    uint32_t id = 0;
    uint8_t type = 0;
    uint8_t hasKeyType = 0;
    uint32_t keyLen = 0;
    uint32_t lifetime = 0;
    std::vector<MasterKey> keys;
};

// The content of one key store file. The secret is drawn once, when a new store is made, and every
// save carries it along, since HMACs depend on it.
struct Store {
    unsigned char secret[kKeySize] = {};
    std::vector<Domain> domains;
};

// `store` is only a working copy that WithStore replaces from the files on each call. `imported`
// is never written to a file and lasts until QsecFinalizeEx.
struct State {
    void *callbacks[QSEC_CALLBACK_SLOTS] = {};
    bool registered = false;
    bool initialized = false;
    std::string mainPath;
    std::string backupPath;
    void *procLock = nullptr;
    Store store;
    std::vector<Domain> imported;  // domain keys of imported key stores
};

std::mutex g_mutex;  // guards g_state inside the process
State g_state;

// The cast is unchecked, so Fn must be the type documented for the slot. Slots outside the list in
// CallbacksComplete may be null and need a test before use, as Report does.
template <typename Fn>
Fn Callback(int slot)
{
    return reinterpret_cast<Fn>(g_state.callbacks[slot]);
}

void Report(int level, const char *message)
{
    if (auto log = Callback<QsecLogFn>(QSEC_CB_LOG)) {
        log(level, "quill_store.cpp", "", 0, message);
    }
}

// --- serialized form --------------------------------------------------------

void Put32(std::vector<unsigned char> &out, uint32_t v)
{
    // Appends in the host's byte order, matching Reader::U32.
    unsigned char b[4];
    memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// A bounded cursor over bytes it doesn't own, which must outlive it. A read that asks for too much
// fails without moving the cursor or touching the output.
class Reader {
public:
    Reader(const unsigned char *p, size_t n) : p_(p), left_(n) {}
    bool Bytes(void *out, size_t n)
    {
        if (n > left_) {
            return false;
        }
        memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool U32(uint32_t *v) { return Bytes(v, 4); }
    bool U8(uint8_t *v) { return Bytes(v, 1); }
    size_t Left() const { return left_; }

private:
    const unsigned char *p_;
    size_t left_;
};

void Sha256(const unsigned char *data, size_t len, unsigned char out[kHashSize])
{
    unsigned int n = 0;
    EVP_Digest(data, len, out, &n, EVP_sha256(), nullptr);
}

// Builds magic, secret, domain count, domains with their keys, then a SHA-256 of all that. A
// domain takes 18 bytes and a key 37, so a store with one domain and one key has 8 + 32 + 4 + 18 +
// 37 + 32 = 131 bytes. Parse reads the same fields in the same order, so both must change
// together.
std::vector<unsigned char> Serialize(const Store &s)
{
    std::vector<unsigned char> out;
    out.reserve(1024);  // one allocation for a typical store
    out.insert(out.end(), kMagic, kMagic + sizeof(kMagic));
    out.insert(out.end(), s.secret, s.secret + kKeySize);
    Put32(out, static_cast<uint32_t>(s.domains.size()));
    for (const Domain &d : s.domains) {
        Put32(out, d.id);
        out.push_back(d.type);
        out.push_back(d.hasKeyType);
        Put32(out, d.keyLen);
        Put32(out, d.lifetime);
        Put32(out, static_cast<uint32_t>(d.keys.size()));
        for (const MasterKey &k : d.keys) {
            Put32(out, k.id);
            out.push_back(k.active);
            out.insert(out.end(), k.key, k.key + kKeySize);
        }
    }
    // The sum covers everything before it and must be appended last. It has no key, so it detects
    // damage only.
    unsigned char sum[kHashSize];
    Sha256(out.data(), out.size(), sum);
    out.insert(out.end(), sum, sum + kHashSize);
    return out;
}

// Fills a local store and moves it out only at the end, so *out is unchanged when the bytes are
// rejected.
bool Parse(const std::vector<unsigned char> &bytes, Store *out)
{
    // The smallest valid store, without domains, has 8 + 32 + 4 + 32 = 76 bytes. The test also
    // keeps the subtraction below from wrapping.
    if (bytes.size() < sizeof(kMagic) + kKeySize + 4 + kHashSize) {
        return false;
    }
    size_t body = bytes.size() - kHashSize;
    unsigned char sum[kHashSize];
    Sha256(bytes.data(), body, sum);
    if (memcmp(sum, bytes.data() + body, kHashSize) != 0 || memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    Reader r(bytes.data() + sizeof(kMagic), body - sizeof(kMagic));
    Store s;
    uint32_t count = 0;
    // The cap on domains, like the one on keys per domain below, bounds the loops whatever count
    // the file gives.
    if (!r.Bytes(s.secret, kKeySize) || !r.U32(&count) || count > 4096) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Domain d;
        uint32_t keys = 0;
        if (!r.U32(&d.id) || !r.U8(&d.type) || !r.U8(&d.hasKeyType) || !r.U32(&d.keyLen) || !r.U32(&d.lifetime) ||
            !r.U32(&keys) || keys > 4096) {
            return false;
        }
        for (uint32_t k = 0; k < keys; ++k) {
            MasterKey mk;
            if (!r.U32(&mk.id) || !r.U8(&mk.active) || !r.Bytes(mk.key, kKeySize)) {
                return false;
            }
            d.keys.push_back(mk);
        }
        s.domains.push_back(std::move(d));
    }
    // Bytes left over mean that the counts don't describe the whole body, so the store is rejected
    // even though its checksum matched.
    if (r.Left() != 0) {
        return false;
    }
    *out = std::move(s);
    return true;
}

// --- files through the callbacks ---------------------------------------------

enum class FileState { kMissing, kDamaged, kGood };

FileState ReadStore(const std::string &path, Store *out)
{
    auto exists = Callback<QsecFexistFn>(QSEC_CB_FEXIST);
    if (!exists(path.c_str())) {
        return FileState::kMissing;
    }
    void *f = Callback<QsecFopenFn>(QSEC_CB_FOPEN)(path.c_str(), 0);
    // A file that exists but can't be opened counts as damaged, not missing, which keeps a new
    // store from being written over it.
    if (f == nullptr) {
        return FileState::kDamaged;
    }
    auto seek = Callback<QsecFseekFn>(QSEC_CB_FSEEK);
    std::vector<unsigned char> bytes;
    bool ok = false;
    // The size comes from seeking to the end and asking for the position. An empty file, one over
    // the limit or a failed seek leaves `ok` false, and the file is still closed below.
    if (seek(f, 0, SEEK_END) == 0) {
        long size = Callback<QsecFtellFn>(QSEC_CB_FTELL)(f);
        if (size > 0 && size <= kMaxStoreSize && seek(f, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<size_t>(size));
            ok = Callback<QsecFreadFn>(QSEC_CB_FREAD)(bytes.data(), static_cast<uint32_t>(size), f) == 1;
        }
    }
    Callback<QsecFcloseFn>(QSEC_CB_FCLOSE)(f);
    return ok && Parse(bytes, out) ? FileState::kGood : FileState::kDamaged;
}

// Opens with type 1, which truncates the file before the new content is written. An interrupted
// write can therefore leave this file damaged, and the other copy is what LoadStores recovers
// from.
bool WriteStore(const std::string &path, const Store &s)
{
    std::vector<unsigned char> bytes = Serialize(s);
    void *f = Callback<QsecFopenFn>(QSEC_CB_FOPEN)(path.c_str(), 1);
    if (f == nullptr) {
        return false;
    }
    bool ok = Callback<QsecFwriteFn>(QSEC_CB_FWRITE)(bytes.data(), static_cast<uint32_t>(bytes.size()), f) == 1 &&
              Callback<QsecFflushFn>(QSEC_CB_FFLUSH)(f) == 0;
    // Close stands before `&& ok` so that it runs even after a failed write; a failing close fails
    // the save too.
    ok = Callback<QsecFcloseFn>(QSEC_CB_FCLOSE)(f) == 0 && ok;
    return ok;
}

// The files are written one after the other, main first. The backup is attempted even if main
// failed, which gives the change a chance to survive in one of them, but the result is then still
// false.
bool SaveBoth(const Store &s)
{
    bool ok = WriteStore(g_state.mainPath, s);
    if (!g_state.backupPath.empty()) {
        ok = WriteStore(g_state.backupPath, s) && ok;
    }
    return ok;
}

// Brings the in-memory store up to the files: main first, the backup when
// main is missing or damaged (main is then rewritten from it), a new store
// when neither exists.
int LoadStores()
{
    Store mainStore;
    Store backupStore;
    // Both files are read even when main is good, so that a bad backup is noticed and rewritten
    // now, not when it is needed.
    FileState m = ReadStore(g_state.mainPath, &mainStore);
    FileState b = g_state.backupPath.empty() ? FileState::kMissing : ReadStore(g_state.backupPath, &backupStore);
    // A good main wins without comparing contents: a backup that is valid but older is left alone
    // until the next save.
    if (m == FileState::kGood) {
        g_state.store = std::move(mainStore);
        if (b != FileState::kGood && !g_state.backupPath.empty() && !WriteStore(g_state.backupPath, g_state.store)) {
            return QUILL_ERR_KSF_IO;
        }
        return 0;
    }
    if (b == FileState::kGood) {
        Report(1, "main key store damaged or missing, restored from the backup");
        g_state.store = std::move(backupStore);
        return WriteStore(g_state.mainPath, g_state.store) ? 0 : QUILL_ERR_KSF_IO;
    }
    // Also reached when one file is damaged and the other is missing. Stopping here leaves the
    // files as they are; creating a new store would destroy the keys they may still hold.
    if (m == FileState::kDamaged || b == FileState::kDamaged) {
        Report(2, "both key stores are damaged");
        return QUILL_ERR_KSF_DAMAGED;
    }
    // A new store has a random secret and no domains, and is written at once so that other
    // processes sharing the files load the same secret.
    Store fresh;
    if (RAND_bytes(fresh.secret, kKeySize) != 1) {
        return QUILL_ERR_CRYPTO;
    }
    g_state.store = std::move(fresh);
    return SaveBoth(g_state.store) ? 0 : QUILL_ERR_KSF_IO;
}

// Runs one operation on the current key stores under both locks; a
// changing operation writes both files afterwards.
template <typename Op>
int WithStore(bool changes, Op op)
{
    // The mutex is taken before the process lock and is not recursive. `op` runs with both held,
    // so it must not call an exported function that comes back through WithStore or locks g_mutex.
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_state.initialized) {
        return QUILL_ERR_NOT_INITIALIZED;
    }
    Callback<QsecLockFn>(QSEC_CB_PROC_LOCK)(g_state.procLock);
    // Reloaded on every call, even for queries, since another process may have changed the files
    // since the last one.
    int ret = LoadStores();
    if (ret == 0) {
        // When `op` fails nothing is saved, and the next call reloads the files, so a half-made
        // change in memory is dropped.
        ret = op(g_state.store);
        if (ret == 0 && changes && !SaveBoth(g_state.store)) {
            ret = QUILL_ERR_KSF_IO;
        }
    }
    Callback<QsecLockFn>(QSEC_CB_PROC_UNLOCK)(g_state.procLock);
    return ret;
}

// The pointer leads into the vector: adding or removing domains, or the reload in the next
// WithStore call, invalidates it. The same holds for FindKey and its keys.
Domain *FindDomain(Store &s, uint32_t id)
{
    for (Domain &d : s.domains) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

MasterKey *FindKey(Domain &d, uint32_t id)
{
    for (MasterKey &k : d.keys) {
        if (k.id == id) {
            return &k;
        }
    }
    return nullptr;
}

bool CallbacksComplete(void *const *table)
{
    // These slots are called without a null test elsewhere, so a callback newly used that way must
    // be added here. The log slot is left out because Report works without it.
    for (int slot : {QSEC_CB_FOPEN, QSEC_CB_FCLOSE, QSEC_CB_FREAD, QSEC_CB_FWRITE, QSEC_CB_FFLUSH, QSEC_CB_FTELL,
                     QSEC_CB_FSEEK, QSEC_CB_FEXIST, QSEC_CB_CREATE_PROC_LOCK, QSEC_CB_DESTROY_PROC_LOCK,
                     QSEC_CB_PROC_LOCK, QSEC_CB_PROC_UNLOCK}) {
        if (table[slot] == nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int QsecRegFuncEx(void *const *table)
{
    if (table == nullptr || !CallbacksComplete(table)) {
        return QUILL_ERR_CALLBACKS;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    // Copies all 41 pointers, so the caller's table must have that many slots but need not outlive
    // the call.
    memcpy(g_state.callbacks, table, sizeof(g_state.callbacks));
    g_state.registered = true;
    return 0;
}

// Takes the paths and creates the process lock, then loads the stores once, which creates,
// restores or rejects the files. QsecRegFuncEx must have succeeded before.
__attribute__((visibility("default"))) int QsecInitializeQuill(const void *record, int mode)
{
    if (record == nullptr || mode != 1) {
        return QUILL_ERR_PARAM;
    }
    const unsigned char *raw = static_cast<const unsigned char *>(record);
    uint32_t version = 0;
    const char *const *paths = nullptr;
    const uint32_t *config = nullptr;
    // The record is read by byte offset: version at 0, pointer to the path array at 4, config
    // pointer at 32. memcpy is needed because a pointer at offset 4 needn't be aligned. The config
    // is only tested for null.
    memcpy(&version, raw, 4);
    memcpy(&paths, raw + 4, sizeof(paths));
    memcpy(&config, raw + 32, sizeof(config));
    if (version != 1 || paths == nullptr || paths[0] == nullptr || paths[0][0] == '\0' || config == nullptr) {
        return QUILL_ERR_PARAM;
    }
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (!g_state.registered) {
            return QUILL_ERR_CALLBACKS;
        }
        // A repeated call succeeds but keeps the paths of the first one; switching stores takes
        // QsecFinalizeEx first.
        if (g_state.initialized) {
            return 0;
        }
        g_state.mainPath = paths[0];
        // A null second path means running without a backup; the empty string is what LoadStores
        // and SaveBoth test for.
        g_state.backupPath = paths[1] != nullptr ? paths[1] : "";
        if (!Callback<QsecCreateLockFn>(QSEC_CB_CREATE_PROC_LOCK)(&g_state.procLock)) {
            return QUILL_ERR_CALLBACKS;
        }
        g_state.imported.clear();
        g_state.initialized = true;
    }
    // The empty operation is there for the load that precedes it. It has to follow the block
    // above, because WithStore locks g_mutex again.
    int ret = WithStore(false, [](Store &) { return 0; });
    // Undoes the initialization when the stores can't be loaded, so a later attempt starts afresh
    // instead of returning 0 early.
    if (ret != 0) {
        QsecFinalizeEx(0);
    }
    return ret;
}

// The argument is ignored. Registered callbacks stay in place, so QsecInitializeQuill can be
// called again without registering them anew.
__attribute__((visibility("default"))) int QsecFinalizeEx(int)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_state.initialized) {
        return QUILL_ERR_NOT_INITIALIZED;
    }
    Callback<QsecDestroyLockFn>(QSEC_CB_DESTROY_PROC_LOCK)(g_state.procLock);
    g_state.procLock = nullptr;
    OPENSSL_cleanse(g_state.store.secret, kKeySize);
    g_state.store = Store();
    g_state.imported.clear();
    g_state.initialized = false;
    return 0;
}

__attribute__((visibility("default"))) int QuillGetDomainCount(void)
{
    // Stays 0 if the store can't be loaded, so a failure looks the same to the caller as a store
    // without domains.
    int count = 0;
    WithStore(false, [&](Store &s) {
        count = static_cast<int>(s.domains.size());
        return 0;
    });
    return count;
}

// `index` is a position in the store, not a domain id. `info` must have room for
// QUILL_DOMAIN_INFO_SIZE bytes; the id goes to bytes 0 to 3, the type to byte 4, and the rest is
// zeroed.
__attribute__((visibility("default"))) int QuillGetDomain(int index, void *info)
{
    if (info == nullptr || index < 0) {
        return QUILL_ERR_PARAM;
    }
    return WithStore(false, [&](Store &s) {
        if (static_cast<size_t>(index) >= s.domains.size()) {
            return static_cast<int>(QUILL_ERR_DOMAIN_MISSING);
        }
        unsigned char *out = static_cast<unsigned char *>(info);
        memset(out, 0, QUILL_DOMAIN_INFO_SIZE);
        memcpy(out, &s.domains[index].id, 4);
        out[4] = s.domains[index].type;
        return 0;
    });
}

__attribute__((visibility("default"))) int QuillAddDomainEx(const void *record)
{
    if (record == nullptr) {
        return QUILL_ERR_PARAM;
    }
    Domain d;
    // Only the first five bytes of the record are used: a 4-byte id and a type of 0 or 1. The
    // domain starts without keys or key type.
    memcpy(&d.id, record, 4);
    d.type = static_cast<const unsigned char *>(record)[4];
    if (d.type > 1) {
        return QUILL_ERR_PARAM;
    }
    return WithStore(true, [&](Store &s) {
        if (FindDomain(s, d.id) != nullptr) {
            return static_cast<int>(QUILL_ERR_DOMAIN_EXISTS);
        }
        s.domains.push_back(d);
        return 0;
    });
}

__attribute__((visibility("default"))) int QuillAddDomainKeyTypeEx(uint32_t domainId, const void *keyType)
{
    if (keyType == nullptr) {
        return QUILL_ERR_PARAM;
    }
    const unsigned char *raw = static_cast<const unsigned char *>(keyType);
    uint16_t kind = 0;
    uint32_t keyLen = 0;
    uint32_t lifetime = 0;
    // Packed fields: kind at 0, key length at 2, lifetime at 6. They are copied bytewise because
    // the 4-byte values aren't aligned; only kind 3 is accepted.
    memcpy(&kind, raw, 2);
    memcpy(&keyLen, raw + 2, 4);
    memcpy(&lifetime, raw + 6, 4);
    if (kind != 3) {
        return QUILL_ERR_PARAM;
    }
    return WithStore(true, [&](Store &s) {
        Domain *d = FindDomain(s, domainId);
        if (d == nullptr) {
            return static_cast<int>(QUILL_ERR_DOMAIN_MISSING);
        }
        // Calling this again for the same domain overwrites the earlier values.
        d->hasKeyType = 1;
        d->keyLen = keyLen;
        d->lifetime = lifetime;
        return 0;
    });
}

// Adds a random key that is still inactive: QuillActivateMk has to follow before QuillSimActiveKey
// can choose it.
__attribute__((visibility("default"))) int QuillCreateMkEx(uint32_t domainId, uint32_t *keyId)
{
    if (keyId == nullptr) {
        return QUILL_ERR_PARAM;
    }
    return WithStore(true, [&](Store &s) {
        Domain *d = FindDomain(s, domainId);
        if (d == nullptr) {
            return static_cast<int>(QUILL_ERR_DOMAIN_MISSING);
        }
        MasterKey mk;
        // The new id is one above the highest present: ids 1 and 3 give 4, and an empty domain
        // gives 1 because mk.id starts at 0.
        for (const MasterKey &k : d->keys) {
            mk.id = k.id > mk.id ? k.id : mk.id;
        }
        mk.id += 1;
        if (RAND_bytes(mk.key, kKeySize) != 1) {
            return static_cast<int>(QUILL_ERR_CRYPTO);
        }
        d->keys.push_back(mk);
        *keyId = mk.id;
        return 0;
    });
}

__attribute__((visibility("default"))) int QuillActivateMk(uint32_t domainId, uint32_t keyId)
{
    return QuillSetMkStatus(domainId, keyId, 1);
}

__attribute__((visibility("default"))) int QuillGetMaxMkId(uint32_t domainId, uint32_t *keyId)
{
    if (keyId == nullptr) {
        return QUILL_ERR_PARAM;
    }
    return WithStore(false, [&](Store &s) {
        Domain *d = FindDomain(s, domainId);
        // A missing domain and a domain without keys give the same code. Inactive keys count
        // towards the maximum.
        if (d == nullptr || d->keys.empty()) {
            return static_cast<int>(QUILL_ERR_NO_MK);
        }
        uint32_t highest = 0;
        for (const MasterKey &k : d->keys) {
            highest = k.id > highest ? k.id : highest;
        }
        *keyId = highest;
        return 0;
    });
}

__attribute__((visibility("default"))) int QuillSetMkStatus(uint32_t domainId, uint32_t keyId, int status)
{
    if (status != 0 && status != 1) {
        return QUILL_ERR_PARAM;
    }
    // Changes this one key only: activating a key doesn't deactivate the others of its domain. An
    // unknown domain is reported as a missing key.
    return WithStore(true, [&](Store &s) {
        Domain *d = FindDomain(s, domainId);
        MasterKey *k = d == nullptr ? nullptr : FindKey(*d, keyId);
        if (k == nullptr) {
            return static_cast<int>(QUILL_ERR_MK_MISSING);
        }
        k->active = static_cast<uint8_t>(status);
        return 0;
    });
}

__attribute__((visibility("default"))) int QuillRmvMk(uint32_t domainId, uint32_t keyId)
{
    return WithStore(true, [&](Store &s) {
        Domain *d = FindDomain(s, domainId);
        if (d == nullptr || FindKey(*d, keyId) == nullptr) {
            return static_cast<int>(QUILL_ERR_MK_MISSING);
        }
        for (auto it = d->keys.begin(); it != d->keys.end(); ++it) {
            if (it->id == keyId) {
                OPENSSL_cleanse(it->key, kKeySize);
                d->keys.erase(it);
                // Erasing invalidates the iterator, so the loop must end here.
                break;
            }
        }
        return 0;
    });
}

// Takes the import domain's keys out of another key store file and keeps them in memory for
// QuillSimKey. They are gone after QsecFinalizeEx, so the import has to be repeated after each
// initialization.
__attribute__((visibility("default"))) int QuillImportKsf(const char *path, const void *record)
{
    if (path == nullptr || record == nullptr) {
        return QUILL_ERR_PARAM;
    }
    uint32_t domainId = 0;
    memcpy(&domainId, record, 4);
    if (domainId != QUILL_IMPORT_DOMAIN) {
        return QUILL_ERR_PARAM;
    }
    // Passes false because the process's own store doesn't change; the locks still protect
    // g_state.imported.
    return WithStore(false, [&](Store &) {
        Store other;
        // A missing file is reported as damaged too.
        if (ReadStore(path, &other) != FileState::kGood) {
            return static_cast<int>(QUILL_ERR_KSF_DAMAGED);
        }
        Domain *d = FindDomain(other, domainId);
        if (d == nullptr) {
            return static_cast<int>(QUILL_ERR_DOMAIN_MISSING);
        }
        // A key store imported again, or another one for the same domain,
        // replaces what was imported before: its keys are the ones to use.
        for (auto it = g_state.imported.begin(); it != g_state.imported.end();) {
            // erase returns the iterator after the removed element, so the loop steps forward only
            // when it keeps one.
            it = it->id == domainId ? g_state.imported.erase(it) : it + 1;
        }
        g_state.imported.push_back(*d);
        return 0;
    });
}

__attribute__((visibility("default"))) int QuillSimActiveKey(uint32_t domainId, uint32_t *keyId,
                                                             unsigned char key[32])
{
    return WithStore(false, [&](Store &s) {
        Domain *d = FindDomain(s, domainId);
        const MasterKey *best = nullptr;
        if (d != nullptr) {
            for (const MasterKey &k : d->keys) {
                // The highest active id wins: with keys 1 and 2 active and 3 inactive, the result
                // is key 2. Encryption thus moves to a newer key once that is activated, while
                // QuillSimKey still finds the old ones.
                if (k.active != 0 && (best == nullptr || k.id > best->id)) {
                    best = &k;
                }
            }
        }
        if (best == nullptr) {
            return static_cast<int>(QUILL_ERR_NO_MK);
        }
        *keyId = best->id;
        memcpy(key, best->key, kKeySize);
        return 0;
    });
}

// Finds a key by exact id whether active or not, so data encrypted under a deactivated key can
// still be decrypted. A removed key is not found.
__attribute__((visibility("default"))) int QuillSimKey(uint32_t domainId, uint32_t keyId, unsigned char key[32])
{
    return WithStore(false, [&](Store &s) {
        Domain *d = FindDomain(s, domainId);
        MasterKey *k = d == nullptr ? nullptr : FindKey(*d, keyId);
        // The process's own store comes first; imported keys are searched only if it has no match,
        // so an own key hides an imported one with the same domain and id.
        for (Domain &imp : g_state.imported) {
            if (k == nullptr && imp.id == domainId) {
                k = FindKey(imp, keyId);
            }
        }
        if (k == nullptr) {
            return static_cast<int>(QUILL_ERR_MK_MISSING);
        }
        memcpy(key, k->key, kKeySize);
        return 0;
    });
}

// Copies out the store-wide secret, which belongs to no domain and stays the same when master keys
// are added or removed. The caller has to wipe its copy, as ComputeHmac does.
__attribute__((visibility("default"))) int QuillSimStoreSecret(unsigned char secret[32])
{
    return WithStore(false, [&](Store &s) {
        memcpy(secret, s.secret, kKeySize);
        return 0;
    });
}

}  // extern "C"
