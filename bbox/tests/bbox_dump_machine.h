// A simulated machine for the dump flow: chips described by their state
// keys and memory regions that are image files next to the description,
// made by the image builders. Also what a test reads back from a dump root.
#ifndef BBOX_TESTS_BBOX_DUMP_MACHINE_H
#define BBOX_TESTS_BBOX_DUMP_MACHINE_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bbox_image_builder.h"
#include "testsupport/sysroot.h"

namespace bbox_test {

// Chip states as the driver reports them.
inline const std::string kRunning = "boot_status = 3\ndevice_status = 1\n";
inline const std::string kHeartbeatLost = "boot_status = 3\ndevice_status = 4\n";
inline const std::string kBootFailed = "boot_status = 1\ndevice_status = 4\n";

inline std::string Chip(int logic, const std::string &keys)
{
    return "\n[chip " + std::to_string(logic) + "]\ncard = 0\n" + keys;
}

// The four regions the dump reads, as files sram<tag>.img ... of /sim.
inline std::string Regions(const std::string &tag)
{
    return "memory.0 = sram" + tag + ".img\nmemory.0.size = 0x40000\nmemory.1 = klog" + tag +
           ".img\nmemory.1.size = 0x200000\nmemory.3 = rdr" + tag + ".img\nmemory.3.size = 0xF00000\nmemory.4 = hdr" +
           tag + ".img\nmemory.4.size = 0x80000\n";
}

// Device SRAM with the DDR status and BIOS key-point words.
inline Image Sram(uint32_t ddrStatus, uint32_t biosStage)
{
    Image img(0x3E000);
    img.U32(0x3D810, ddrStatus).U32(0x3DE04, biosStage);
    return img;
}

// The kernel-log region: the printk area starts at 0x4000.
inline Image KlogRegion(const std::string &line)
{
    Image img(0x4000);
    img.Place(0x4000, KlogRecordArea({{1500000000ULL, line}}));
    return img;
}

class DumpMachine {
public:
    explicit DumpMachine(const testsupport::Sysroot &root) : root_(root) {}

    void Describe(const std::string &chips, const std::string &machineKeys = "") const
    {
        root_.WriteFile("/sim/test.machine",
                        "[machine]\nplatform = ep\n" + machineKeys + "\n[card 0]\nslot = 0\n" + chips);
    }
    void Region(const std::string &file, const Image &img) const { root_.WriteFile("/sim/" + file, img.Str()); }

    // Every region of a chip with tag `tag`: readable, status words as given,
    // a black-box head with `logNum` records.
    void Regions(const std::string &tag, uint32_t ddrStatus, uint32_t biosStage, RdrImage rdr) const
    {
        Region("sram" + tag + ".img", Sram(ddrStatus, biosStage));
        Region("klog" + tag + ".img", KlogRegion("kernel line of " + tag));
        Region("hdr" + tag + ".img", Image(kHdrSize));
        Region("rdr" + tag + ".img", rdr.Img());
    }
    std::string MachinePath() const { return root_.Path("/sim/test.machine"); }

private:
    const testsupport::Sysroot &root_;
};

// What one dump root holds.
class DumpRoot {
public:
    explicit DumpRoot(std::string dir) : dir_(std::move(dir)) {}

    const std::string &Dir() const { return dir_; }
    std::string Read(const std::string &rel) const
    {
        std::ifstream in(dir_ + "/" + rel);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Has(const std::string &rel) const { return std::filesystem::exists(dir_ + "/" + rel); }
    std::vector<std::string> Devices() const { return Names(dir_, true); }
    // Event directories of a device, oldest first.
    std::vector<std::string> Events(int phy) const { return Names(DeviceDir(phy), true); }
    // The exception reason of each history line.
    std::vector<std::string> Reasons(int phy) const
    {
        std::vector<std::string> out;
        std::istringstream in(Read("device-" + std::to_string(phy) + "/history.log"));
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find("ExceptionReason [");
            if (at != std::string::npos) {
                at += 17;
                out.push_back(line.substr(at, line.find(']', at) - at));
            }
        }
        return out;
    }
    std::vector<std::string> Bins(int phy, const std::string &event) const
    {
        return Names(DeviceDir(phy) + "/" + event + "/bin", false);
    }
    std::string Done(int phy, const std::string &event) const
    {
        return Read("device-" + std::to_string(phy) + "/" + event + "/DONE");
    }
    std::string DeviceDir(int phy) const { return dir_ + "/device-" + std::to_string(phy); }

private:
    static std::vector<std::string> Names(const std::string &dir, bool dirs)
    {
        std::vector<std::string> out;
        if (!std::filesystem::is_directory(dir)) {
            return out;
        }
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            if (e.is_directory() == dirs) {
                out.push_back(e.path().filename().string());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string dir_;
};

// The head of device_info.txt with its four counts.
inline std::string DevicesInfoHead(unsigned dev, unsigned probe, unsigned online, unsigned offline)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "base info:\n==================================================\ndevice num:\t\t0x%x\n"
                  "probe num:\t\t0x%x\nonline num:\t\t0x%x\noffline num:\t\t0x%x\n\ndevices info:\n"
                  "==================================================\ndir        phy-id    logic-id    status\n",
                  dev, probe, online, offline);
    return text;
}

}  // namespace bbox_test

#endif
