// Start and release of the key management component with a key store pair,
// and the agent's key operations over it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "boundsafe.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_quill.h"
#include "krypa.h"
#include "quill.h"
#include "quill_internal.h"

namespace {

// The component receives this table by address, not by value, through the record built in
// InitQuill.
constexpr uint32_t kConfigBlock[10] = {9, 0xC04, 0x804, 0x404, 1, 16, 0, 0, 0, 0};
constexpr size_t kDomainRecordSize = 160;
// The status that GetMaxKeyId takes to mean "no key in this domain yet" rather than an error.
constexpr uint32_t kNoMasterKey = 268;
// These three are byte offsets into the cipher header; GetMkInfoFromCipherText copies its fields
// from them. They must match the component's header layout.
constexpr size_t kHeaderDomainOff = 8;
constexpr size_t kHeaderKeyIdOff = 12;
constexpr size_t kHeaderMkHashOff = 20;

// A null or empty path is skipped, so a store without a backup file is fine. A failure is only
// logged and does not affect the start.
void ChmodKsf(const char *path, const char *what)
{
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    if (ChmodFile(path, 0600) != 0) {
        LogMsg(KA_LOG_INFO, "Chmod %s fail, errno = %d", what, errno);
    }
}

}  // namespace

extern "C" {

// Starts the component in a fixed order: callbacks, lock file, start record, initialization, file
// permissions. If the callbacks cannot be registered, nothing after them runs.
int InitQuill(const KsfPaths *paths)
{
    if (paths == nullptr) {
        LogMsg(KA_LOG_ERROR, "Initialize quill failed because invalid filename");
        return KA_ERR_SIZE;
    }
    int ret = RegFunCallback();
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "initialize quill failed, QUILL errorCode = %lu\n", static_cast<unsigned long>(ret));
        return ret;
    }
    // Comes before QsecInitializeQuill so that the lock file is already set when the component
    // starts on the key store.
    keyagent::SetKsfLockFile(paths->mainKsf);
    unsigned char record[KA_QUILL_INIT_RECORD_SIZE] = {0};
    uint32_t version = 1;
    const KsfPaths *pathsAddr = paths;
    const uint32_t *configAddr = kConfigBlock;
    // The record is filled by byte offset: version at 0, address of paths at 4, address of the
    // configuration at 32. memcpy is needed because offset 4 is not aligned for an 8-byte pointer.
    // The record holds addresses, so paths has to stay valid during the call.
    memcpy(record, &version, sizeof(version));
    memcpy(record + 4, &pathsAddr, sizeof(pathsAddr));
    memcpy(record + 32, &configAddr, sizeof(configAddr));
    ret = QsecInitializeQuill(record, 1);
    // Both files get 0600 whatever the initialization returned, and ret still carries that result.
    ChmodKsf(paths->mainKsf, "storeFilea");
    ChmodKsf(paths->backupKsf, "storeFileb");
    return ret;
}

void UnInitQuill(void)
{
    int ret = QsecFinalizeEx(0);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Release quill failed, QUILL errorCode = %lu\n", static_cast<unsigned long>(ret));
    }
}

// Two steps: the id stored by the create call is the one activated. keyId must not be null. If
// activation fails, its code is returned and the created key is not removed here.
int CreateMkWrapper(uint32_t domainId, uint32_t *keyId)
{
    int ret = QuillCreateMkEx(domainId, keyId);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "CTSCreateMK fail, QUILL errorCode = %lu\n", static_cast<unsigned long>(ret));
        return ret;
    }
    ret = QuillActivateMk(domainId, *keyId);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Active the mk failed while creating the mk, QUILL errorCode = %lu\n",
               static_cast<unsigned long>(ret));
    }
    return ret;
}

// Walks the component's domains by index and compares the id held in the first four bytes of the
// information block. An entry that cannot be read is skipped, so false means "not found among the
// readable ones".
bool DomainIsExist(uint32_t domainId)
{
    for (int i = 0; i < QuillGetDomainCount(); ++i) {
        unsigned char info[QUILL_DOMAIN_INFO_SIZE] = {0};
        if (QuillGetDomain(i, info) != 0) {
            continue;
        }
        uint32_t id = 0;
        memcpy(&id, info, sizeof(id));
        if (id == domainId) {
            LogMsg(KA_LOG_INFO, "DomainId : [%u] has been added.", domainId);
            return true;
        }
    }
    return false;
}

// Registers the domain first and its key type second, since the second call refers to the domain
// by id. A failure of the first call ends the work before the key type is touched.
int AddDomain(uint32_t domainId, uint8_t domainType, uint32_t keyLenValue, uint32_t lifetimeValue)
{
    unsigned char record[kDomainRecordSize] = {0};
    // The id takes bytes 0 to 3 and the type byte 4; the rest of the 160 bytes stays zero.
    memcpy(record, &domainId, sizeof(domainId));
    record[4] = domainType;
    int ret = QuillAddDomainEx(record);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill add domain failed, QUILL errorCode = %lu.", static_cast<unsigned long>(ret));
        return ret;
    }
    unsigned char keyType[QUILL_KEY_TYPE_SIZE] = {0};
    // This layout is packed: kind in bytes 0 to 1, key length in 2 to 5, lifetime in 6 to 9. An
    // ordinary struct would pad the length to offset 4, hence the separate copies.
    uint16_t kind = 3;
    memcpy(keyType, &kind, sizeof(kind));
    memcpy(keyType + 2, &keyLenValue, sizeof(keyLenValue));
    memcpy(keyType + 6, &lifetimeValue, sizeof(lifetimeValue));
    ret = QuillAddDomainKeyTypeEx(domainId, keyType);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill add domain keyType failed, QUILL errorCode = %lu.",
               static_cast<unsigned long>(ret));
    }
    return ret;
}

// The range applies to type 1 only: ids 2 and 1000 pass, 1 and 1001 are refused, and other types
// go through unchecked. RemoveMk and CreateMkForDomain call AddDomain directly, so this check does
// not cover them.
int AddDomainRelated(uint32_t domainId, uint8_t domainType, uint32_t keyLenValue, uint32_t lifetimeValue)
{
    if (domainType == 1 && (domainId < 2 || domainId > 1000)) {
        LogMsg(KA_LOG_ERROR, "DomainId [%u] is invalid.", domainId);
        return 1;
    }
    return AddDomain(domainId, domainType, keyLenValue, lifetimeValue);
}

// Registers the domain if it is absent, sets the key's status to 0 and only then removes it. If
// the status change fails the key is not removed; if the removal fails the status change has
// already been made.
int RemoveMk(uint32_t domainId, uint32_t keyId)
{
    if (!DomainIsExist(domainId)) {
        int ret = AddDomain(domainId, 1, KA_AGENT_KEY_LEN_VALUE, KA_AGENT_KEY_LIFETIME);
        if (ret != 0) {
            return ret;
        }
    }
    int ret = QuillSetMkStatus(domainId, keyId, 0);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill set mk status: INACTIVE failed, Quill errorCode = %lu",
               static_cast<unsigned long>(ret));
        return ret;
    }
    ret = QuillRmvMk(domainId, keyId);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill remove mk failed, Quill errorCode = %lu", static_cast<unsigned long>(ret));
    }
    return ret;
}

// Can be called repeatedly: a domain or key that is already there is kept. Component codes go to
// the log, while the caller sees KA_ERR_KEY_COMPONENT for either kind of failure.
int CreateMkForDomain(uint32_t domainId)
{
    if (!DomainIsExist(domainId)) {
        int ret = AddDomain(domainId, 0, KA_AGENT_KEY_LEN_VALUE, KA_AGENT_KEY_LIFETIME);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Add domain related info failed: QUILL errorCode = %lu.",
                   static_cast<unsigned long>(ret));
            return KA_ERR_KEY_COMPONENT;
        }
    }
    uint32_t keyId = 1;
    int res = QuillGetMaxMkId(domainId, &keyId);
    // Every non-zero result leads to the creation of a key, not just kNoMasterKey, which
    // GetMaxKeyId treats separately.
    if (res != 0) {
        LogMsg(KA_LOG_INFO, "There is no mk in the current domain(%u), res = %lu.", domainId,
               static_cast<unsigned long>(res));
        int ret = CreateMkWrapper(domainId, &keyId);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Create mk failed: QUILL errorCode = %lu", static_cast<unsigned long>(ret));
            return KA_ERR_KEY_COMPONENT;
        }
    }
    LogMsg(KA_LOG_INFO, "The mk is exist in the current domain(%u).", domainId);
    return 0;
}

// A domain without a key also returns 0, so the return value alone does not tell the caller that a
// key exists.
int GetMaxKeyId(uint32_t domainId, uint32_t *keyId)
{
    int ret = QuillGetMaxMkId(domainId, keyId);
    if (ret == 0 || static_cast<uint32_t>(ret) == kNoMasterKey) {
        return 0;
    }
    LogMsg(KA_LOG_ERROR, "Get max keyId failed, Quill errorCode = %lu", static_cast<unsigned long>(ret));
    return ret;
}

// Asks for the cipher length, allocates that much and encrypts into it. On success the caller owns
// cipher->data; after a failed encryption it has been released here.
int QuillEncryptData(uint32_t domainId, uint32_t algorithmId, ByteBuf *plain, ByteBuf *cipher)
{
    if (plain == nullptr || cipher == nullptr) {
        return KA_ERR_PARAM;
    }
    uint32_t cipherLen = 0;
    int ret = KrypaGetCipherDataLenEx(plain->len, &cipherLen);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill get cipherData length failed when encrypt data, errorCode = %lu",
               static_cast<unsigned long>(ret));
        // 161 means the length query failed, before anything was allocated; 162 below means the
        // encryption failed. The component's own code appears only in the log.
        return 161;
    }
    if (!MallocBytes(cipher, cipherLen)) {
        LogMsg(KA_LOG_ERROR, "Malloc cipherText failed when encrypt data.");
        return KA_ERR_ALLOC;
    }
    // cipher->len is passed by address, so the component can set it to the length it really wrote.
    ret = KrypaEncryptEx(domainId, algorithmId, plain->data, plain->len, cipher->data, &cipher->len);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill encrypt data failed, errorCode = %lu", static_cast<unsigned long>(ret));
        FreeBytes(cipher);
        return 162;
    }
    return 0;
}

// Passes the arguments on unchecked and returns the component's code unchanged. plainLen should
// hold the buffer size on entry, as DecryptAndCheckRandNum does for the same component call.
int QuillDecryptData(uint32_t domainId, const unsigned char *cipher, uint32_t cipherLen, unsigned char *plain,
                     uint32_t *plainLen)
{
    int ret = KrypaDecryptEx(domainId, cipher, cipherLen, plain, plainLen);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Decryption failed, Quill errorCode = %lu", static_cast<unsigned long>(ret));
    }
    return ret;
}

// Reads which master key a cipher text names from its header alone, without decrypting. out may be
// used only when 0 is returned.
int GetMkInfoFromCipherText(const ByteBuf *cipher, MkInfo *out)
{
    if (cipher == nullptr || out == nullptr) {
        return KA_ERR_PARAM;
    }
    unsigned char header[KA_CIPHER_HEADER_SIZE] = {0};
    int ret = KrypaGetCipherHeaderEx(cipher->data, cipher->len, header);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get cipher text header failed, Quill errorCode = %lu", static_cast<unsigned long>(ret));
        return ret;
    }
    memcpy(&out->domainId, header + kHeaderDomainOff, sizeof(out->domainId));
    memcpy(&out->keyId, header + kHeaderKeyIdOff, sizeof(out->keyId));
    if (memcpy_s(out->mkHash, sizeof(out->mkHash), header + kHeaderMkHashOff, sizeof(out->mkHash)) != 0) {
        LogMsg(KA_LOG_ERROR, "Memcpy mkHash failed.");
        return 1;
    }
    return 0;
}

// Checks that encRandNum names the expected master key and decrypts to randNum. Domain, key id and
// key hash are compared first, so a mismatch ends the check before any plain text is produced.
int DecryptAndCheckRandNum(const MkInfo *expected, const ByteBuf *randNum, const ByteBuf *encRandNum)
{
    if (expected == nullptr || randNum == nullptr || encRandNum == nullptr || randNum->data == nullptr ||
        randNum->len == 0 || encRandNum->data == nullptr || encRandNum->len == 0) {
        LogMsg(KA_LOG_ERROR, "Decrypt and check rand num failed because invalid param.");
        return KA_ERR_PARAM;
    }
    MkInfo actual{};
    int ret = GetMkInfoFromCipherText(encRandNum, &actual);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get mkInfo from encRandNum failed.");
        return ret;
    }
    if (actual.domainId != expected->domainId) {
        LogMsg(KA_LOG_ERROR, "The domainId in CipherHeader is different from mkDbInfo.");
        return KA_ERR_PARAM;
    }
    if (actual.keyId != expected->keyId) {
        LogMsg(KA_LOG_ERROR, "The keyId in CipherHeader is different from mkDbInfo.");
        return KA_ERR_PARAM;
    }
    if (memcmp(actual.mkHash, expected->mkHash, sizeof(actual.mkHash)) != 0) {
        LogMsg(KA_LOG_ERROR, "The mkHash in CipherHeader is different from mkDbInfo.");
        return KA_ERR_PARAM;
    }
    ByteBuf plain{nullptr, 0};
    // The plain text is given as much room as the cipher text takes, and length tells the decrypt
    // call that size. After the call, length is compared as the plain text's length.
    if (!MallocBytes(&plain, encRandNum->len)) {
        LogMsg(KA_LOG_ERROR, "Malloc randNum failed");
        return KA_ERR_ALLOC;
    }
    uint32_t length = plain.len;
    ret = KrypaDecryptEx(KA_DECRYPT_DOMAIN, encRandNum->data, encRandNum->len, plain.data, &length);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill decrypt encRandNum failed, QUILL errorCode = %lu", static_cast<unsigned long>(ret));
        SecureFreeBytes(&plain);
        return ret;
    }
    LogMsg(KA_LOG_INFO, "Quill decrypt encRandNum success.");
    // Lengths are compared before contents: with 32 decrypted bytes against a 16-byte randNum,
    // memcmp would read past the end of randNum.
    if (length != randNum->len) {
        LogMsg(KA_LOG_ERROR, "The encRandNumLen after decryption is inconsistent with that before encryption.");
        ret = KA_ERR_PARAM;
    } else if (memcmp(plain.data, randNum->data, length) != 0) {
        LogMsg(KA_LOG_ERROR, "The encRandNum after decryption is inconsistent with that before encryption.");
        ret = KA_ERR_PARAM;
    }
    // Matching and mismatching results both end here, since the buffer holds the decrypted random
    // number in either case.
    SecureFreeBytes(&plain);
    return ret;
}

}  // extern "C"
