/*
 * Computes an id from the text alone, so the same text gets the same id in every dictionary, and
 * keeps both directions of the mapping for lookups. Init creates one mutex and two maps per table
 * row; after that the set of modules stays fixed and is searched without a lock, while the
 * contents of a module are used under its own mutex. The global dictionary also appends each new
 * pair to a list, and saveIndex_ marks how much of it has been handed on. Saving turns pairs into
 * text lines, wraps them in a chunk and queues that through UploaderMgr. Uninit must not overlap
 * other calls.
 */
#include "hash_data.h"

#include <cinttypes>
#include <limits>
#include <new>

#include "prof_config.h"
#include "prof_log.h"
#include "uploader.h"

namespace analysis::vtvp::transport {

namespace {
constexpr uint32_t HASH_SEED_HIGH = 29;
constexpr uint32_t HASH_SEED_LOW = 131;

// One dictionary line per pair: "<id>:<text>\n".
void AppendLine(std::string &text, uint64_t id, const std::string &value)
{
    text += std::to_string(id);
    text += common::config::HASH_DIC_DELIMITER;
    text += value;
    text += '\n';
}

// Turns an allocation failure into a null pointer, so the save methods can give up on a chunk
// without an exception leaving them.
std::shared_ptr<ProfileFileChunk> MakeChunk()
{
    try {
        return std::make_shared<ProfileFileChunk>();
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return nullptr;
    }
}
}  // namespace

HashData::~HashData()
{
    Uninit();
}

int HashData::Init()
{
    std::lock_guard<std::mutex> hold(initMtx_);
    {
        // Arming comes before the repeat check, so a second Init also cancels a skip left behind
        // by SaveHashData.
        std::lock_guard<std::mutex> dict(hashMtx_);
        saveArmed_ = true;
    }
    if (inited_) {
        PROF_LOGW("HashData repeated initialize");
        return 0;
    }
    try {
        for (const auto &row : Kyprof::Engine::KYPROF_MODULE_ID_NAME_MAP) {
            // emplace leaves an existing entry alone, so calling Init again after a failed
            // allocation fills in what is missing and keeps the mutexes already made.
            moduleMtx_.emplace(row.name, std::make_shared<std::mutex>());
            moduleIdMap_.emplace(row.name, std::map<std::string, uint64_t>());
            moduleInfoMap_.emplace(row.name, std::map<uint64_t, std::string>());
        }
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    // Set last, so a save that sees the flag finds the module maps complete.
    inited_ = true;
    PROF_LOGI("HashData initialize success");
    return 0;
}

int HashData::Uninit()
{
    // The module maps are cleared without their mutexes, and the mutexes themselves are released
    // here. No other thread may be using a module dictionary at this point, and references
    // returned by GetHashInfo or GetHashData end here too.
    moduleMtx_.clear();
    moduleIdMap_.clear();
    moduleInfoMap_.clear();
    {
        std::lock_guard<std::mutex> dict(hashMtx_);
        hashIdMap_.clear();
        hashInfoMap_.clear();
    }
    inited_ = false;
    PROF_LOGI("HashData uninitialize success");
    return 0;
}

// Runs two polynomial hashes over the bytes, each wrapping modulo 2^32, and joins them as the
// upper and lower half. For "ab" (97, 98) the upper half is 97 * 29 + 98 = 2911 and the lower is
// 97 * 131 + 98 = 12805. Changing a multiplier changes the ids of nearly all texts.
uint64_t HashData::DoubleHash(const std::string &text) const
{
    uint32_t high = 0;
    uint32_t low = 0;
    for (const char c : text) {
        // Going through uint8_t keeps bytes above 127 positive whether or not char is signed, so
        // the id does not depend on the platform.
        const auto byte = static_cast<uint8_t>(c);
        high = high * HASH_SEED_HIGH + byte;
        low = low * HASH_SEED_LOW + byte;
    }
    return (static_cast<uint64_t>(high) << 32) | low;
}

uint64_t HashData::GenHashId(const std::string &text)
{
    if (text.empty()) {
        PROF_LOGE("HashData hashInfo is empty().");
        return std::numeric_limits<uint64_t>::max();
    }
    std::lock_guard<std::mutex> hold(hashMtx_);
    const auto known = hashIdMap_.find(text);
    if (known != hashIdMap_.end()) {
        return known->second;
    }
    const uint64_t id = DoubleHash(text);
    hashIdMap_.emplace(text, id);
    // Only a text seen for the first time gets here, so the list holds each text once for as long
    // as hashIdMap_ is not cleared.
    newPairs_.emplace_back(id, text);
    // On a collision both texts share the id and both pairs are in the upload list, but a lookup
    // by id keeps returning the text that came first.
    const auto [slot, added] = hashInfoMap_.emplace(id, text);
    if (!added) {
        PROF_LOGW("HashData GenHashId conflict, hashId:%" PRIu64 " oldStr:%s newStr:%s", id, slot->second.c_str(),
                  text.c_str());
    }
    PROF_LOGD("HashData GenHashId id:%" PRIu64 " data:%s", id, text.c_str());
    return id;
}

uint64_t HashData::GenHashId(const std::string &module, const char *data, uint32_t len)
{
    const auto mtx = moduleMtx_.find(module);
    if (mtx == moduleMtx_.end()) {
        PROF_LOGE("HashData not support module:%s", module.c_str());
        return 0;
    }
    if (data == nullptr && len != 0) {
        PROF_LOGE("HashData data is nullptr, module:%s", module.c_str());
        return 0;
    }
    // A null pointer is accepted with length 0, as the string is then built without reading data.
    // Otherwise exactly len bytes are copied, so the input needs no terminator and may contain
    // zero bytes.
    const std::string text = len == 0 ? std::string() : std::string(data, len);
    std::lock_guard<std::mutex> hold(*mtx->second);
    auto &ids = moduleIdMap_[module];
    const auto known = ids.find(text);
    if (known != ids.end()) {
        return known->second;
    }
    const uint64_t id = DoubleHash(text);
    ids.emplace(text, id);
    const auto [slot, added] = moduleInfoMap_[module].emplace(id, text);
    if (!added) {
        PROF_LOGW("HashData GenHashId conflict, hashId:%" PRIu64 " oldStr:%s newStr:%s", id, slot->second.c_str(),
                  text.c_str());
    }
    PROF_LOGD("HashData GenHashId id:%" PRIu64 " data:%s", id, text.c_str());
    return id;
}

const std::string &HashData::GetHashInfo(uint64_t id)
{
    static const std::string empty;
    std::lock_guard<std::mutex> hold(hashMtx_);
    const auto it = hashInfoMap_.find(id);
    if (it == hashInfoMap_.end()) {
        PROF_LOGW("HashData not find hashId:%" PRIu64, id);
        return empty;
    }
    // The reference outlives the lock. That works because inserting into an unordered_map does not
    // move its elements, and this code removes them only in Uninit.
    return it->second;
}

const std::string &HashData::GetHashData(const std::string &module, uint64_t id)
{
    static const std::string empty;
    const auto mtx = moduleMtx_.find(module);
    if (mtx == moduleMtx_.end()) {
        PROF_LOGE("HashData not support module:%s", module.c_str());
        return empty;
    }
    std::lock_guard<std::mutex> hold(*mtx->second);
    const auto &infos = moduleInfoMap_[module];
    const auto it = infos.find(id);
    if (it == infos.end()) {
        PROF_LOGW("HashData not find hashId:%" PRIu64 ", module:%s", id, module.c_str());
        return empty;
    }
    return it->second;
}

void HashData::FillPbData(const std::string &module, int devId, const std::string &text,
                          std::shared_ptr<ProfileFileChunk> chunk, bool isLastChunk) const
{
    if (chunk == nullptr) {
        return;
    }
    chunk->fileName = module + "." + common::config::HASH_TAG;
    chunk->offset = -1;
    chunk->isLastChunk = isLastChunk;
    chunk->chunk = text;
    chunk->chunkSize = text.size();
    chunk->chunkModule = HASH_CHUNK_MODULE;
    // The device number is written twice: device 64 gives "64.64".
    chunk->extraInfo = std::to_string(devId) + "." + std::to_string(devId);
}

void HashData::FillPbData(int devId, const std::string &text, std::shared_ptr<ProfileFileChunk> chunk,
                          bool isLastChunk) const
{
    FillPbData(HASH_GLOBAL_MODULE, devId, text, std::move(chunk), isLastChunk);
}

void HashData::SaveHashData(int devId)
{
    if (devId != HASH_DEVICE_ID) {
        PROF_LOGI("HashData devId %d is invalid", devId);
        return;
    }
    if (!inited_) {
        PROF_LOGW("HashData not inited");
        return;
    }
    for (const auto &row : Kyprof::Engine::KYPROF_MODULE_ID_NAME_MAP) {
        const std::string module = row.name;
        const auto mtx = moduleMtx_.find(module);
        if (mtx == moduleMtx_.end()) {
            continue;
        }
        // Held until the chunk is queued, so the logged sizes match the text that was sent. A full
        // upload queue therefore also holds up GenHashId and GetHashData for this module.
        std::lock_guard<std::mutex> hold(*mtx->second);
        const auto &ids = moduleIdMap_[module];
        if (ids.empty()) {
            PROF_LOGI("HashData is null, module:%s", module.c_str());
            continue;
        }
        std::string text;
        for (const auto &[value, id] : ids) {  // ordered by text
            AppendLine(text, id, value);
        }
        auto chunk = MakeChunk();
        if (chunk == nullptr) {
            // Ends only the module loop; the global pairs below are still attempted. A failed
            // upload, by contrast, moves on to the next module.
            break;
        }
        FillPbData(module, HASH_DEVICE_ID, text, chunk, true);
        if (UploaderMgr::instance()->UploadData(HASH_UPLOADER_ID, chunk) != 0) {
            PROF_LOGE("HashData upload data failed, module:%s, dataLen:%zu bytes", module.c_str(), text.size());
            continue;
        }
        PROF_EVENT("total_size_HashData, module:%s, saveLen:%zu bytes, dataKeyMapSize:%zu bytes,"
                   "idKeyMapSize:%zu bytes",
                   module.c_str(), text.size(), ids.size(), moduleInfoMap_[module].size());
    }
    // Must run before hashMtx_ is taken below, because SaveNewHashData locks the same
    // non-recursive mutex.
    SaveNewHashData(true);
    // The next incremental save only re-arms; the one after it sends the
    // whole global list again.
    std::lock_guard<std::mutex> dict(hashMtx_);
    saveIndex_ = 0;
    saveArmed_ = false;
}

void HashData::SaveNewHashData(bool isLastChunk)
{
    if (!inited_) {
        PROF_LOGW("HashData not inited");
        return;
    }
    std::string text;
    size_t idMapSize = 0;
    size_t infoMapSize = 0;
    {
        std::lock_guard<std::mutex> hold(hashMtx_);
        if (!saveArmed_) {
            saveArmed_ = true;
            return;
        }
        std::shared_ptr<Uploader> uploader;
        UploaderMgr::instance()->GetUploader(HASH_UPLOADER_ID, uploader);
        // Returning before the index moves keeps the pairs for a later save when the uploader is
        // not registered yet. With nothing new no chunk is queued, not even when isLastChunk is
        // true.
        if (uploader == nullptr || saveIndex_ == newPairs_.size()) {
            return;
        }
        for (size_t i = saveIndex_; i < newPairs_.size(); ++i) {
            AppendLine(text, newPairs_[i].first, newPairs_[i].second);
        }
        // Moving the index under the same lock that reads the list gives two concurrent saves
        // separate ranges. With 5 pairs and an index of 3, entries 3 and 4 go out and the index
        // becomes 5.
        saveIndex_ = newPairs_.size();
        idMapSize = hashInfoMap_.size();
        infoMapSize = hashIdMap_.size();
    }
    // From here on hashMtx_ is free, so a push that blocks on a full queue does not stop GenHashId
    // from handing out ids.
    auto chunk = MakeChunk();
    if (chunk == nullptr) {
        return;
    }
    FillPbData(HASH_DEVICE_ID, text, chunk, isLastChunk);
    if (UploaderMgr::instance()->UploadData(HASH_UPLOADER_ID, chunk) != 0) {
        PROF_LOGE("HashData upload data failed, dataLen:%zu", text.size());
    }
    PROF_EVENT("total_size_HashData, saveLen:%zu bytes, hashIdMap size:%zu bytes, hashInfoMap size:%zu bytes",
               text.size(), idMapSize, infoMapSize);
}

}  // namespace analysis::vtvp::transport
