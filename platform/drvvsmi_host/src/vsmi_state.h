// What the simulated driver remembers within one process: the vNPUs made on
// each chip, the SR-IOV switch, named configuration items written by the
// caller and the vNPU mode. One state per machine description file, so each
// test's machine starts empty.
#ifndef VSMI_STATE_H
#define VSMI_STATE_H

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vsim {

struct Vnpu {
    unsigned int id = 0;
    unsigned int vfgId = 0;
    unsigned long long memory = 0;
    float aicore = 0;
};

struct ChipState {
    std::vector<Vnpu> vnpus;
    unsigned int sriov = 0;
    std::map<std::string, std::vector<unsigned char>> userConfig;
    std::map<std::string, std::vector<unsigned char>> deviceInfo;  // "main.sub" -> bytes set
};

struct State {
    std::map<int, ChipState> chips;
    std::optional<unsigned int> vdevMode;
};

// Runs fn(State &) on the state of the machine in force, under its lock.
template <typename Fn>
auto WithState(Fn &&fn);

// Implementation detail of WithState.
State &StateOfCurrentMachine();
std::mutex &StateLock();

template <typename Fn>
auto WithState(Fn &&fn)
{
    std::lock_guard<std::mutex> lock(StateLock());
    return fn(StateOfCurrentMachine());
}

}  // namespace vsim

#endif
