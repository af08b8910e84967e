// The string dictionary: a caller exchanges a text for a stable 64-bit id and
// puts the id into its records; the pairs travel to the host as plain text
// lines ("<id>:<text>\n") through the uploader "64", so the host can turn ids
// back into texts. One global dictionary, uploaded in increments, and one per
// profiling module, uploaded whole.
#ifndef DEVPROF_HASH_DATA_H
#define DEVPROF_HASH_DATA_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report_records.h"
#include "singleton.h"

namespace analysis::vtvp::transport {

// The uploader the dictionaries go through, and the only device they are saved for.
inline constexpr char HASH_UPLOADER_ID[] = "64";
inline constexpr int HASH_DEVICE_ID = 64;
inline constexpr int32_t HASH_CHUNK_MODULE = 5;
inline constexpr char HASH_GLOBAL_MODULE[] = "unaging.additional";

class HashData : public common::singleton::Singleton<HashData> {
public:
    ~HashData() override;

    int Init();
    int Uninit();
    bool IsInit() const { return inited_; }
    uint64_t DoubleHash(const std::string &text) const;
    // All ones for the empty text.
    uint64_t GenHashId(const std::string &text);
    // 0 for a module without a dictionary.
    uint64_t GenHashId(const std::string &module, const char *data, uint32_t len);
    const std::string &GetHashInfo(uint64_t id);
    const std::string &GetHashData(const std::string &module, uint64_t id);
    void FillPbData(const std::string &module, int devId, const std::string &text,
                    std::shared_ptr<ProfileFileChunk> chunk, bool isLastChunk) const;
    void FillPbData(int devId, const std::string &text, std::shared_ptr<ProfileFileChunk> chunk,
                    bool isLastChunk) const;
    // Every module dictionary whole, then the global pairs not yet sent.
    void SaveHashData(int devId);
    // The global pairs learned since the last upload.
    void SaveNewHashData(bool isLastChunk);

private:
    std::atomic<bool> inited_{false};
    std::mutex initMtx_;
    std::mutex hashMtx_;  // the global maps, the new pairs, the save index and flag
    size_t saveIndex_ = 0;
    bool saveArmed_ = true;
    std::vector<std::pair<uint64_t, std::string>> newPairs_;
    std::unordered_map<std::string, uint64_t> hashIdMap_;
    std::unordered_map<uint64_t, std::string> hashInfoMap_;
    std::map<std::string, std::shared_ptr<std::mutex>> moduleMtx_;
    std::map<std::string, std::map<std::string, uint64_t>> moduleIdMap_;
    std::map<std::string, std::map<uint64_t, std::string>> moduleInfoMap_;
};

}  // namespace analysis::vtvp::transport

#endif
