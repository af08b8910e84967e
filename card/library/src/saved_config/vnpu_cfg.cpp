// /etc/vnpu.cfg: the npuctl command of every vNPU created while recovery is
// enabled, so that a service can create them again at boot. Lines between
// the section markers stay sorted by (physical id, vNPU id); every change
// rewrites the whole file under its lock.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "saved_config/cfg_file.h"
#include "seam/sysroot.h"
#include "vcmi_cfg.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"

namespace {

constexpr char kStartMarker[] = "[vnpu-config start]\n";
constexpr char kEndMarker[] = "[vnpu-config end]\n";
constexpr char kRecoverKey[] = "vnpu_config_recover:";
constexpr char kRecoverEnable[] = "vnpu_config_recover:enable";
constexpr size_t kCmdlineMax = 256;  // a command line, terminator included
constexpr size_t kInsertMargin = 257;
constexpr size_t kDeleteMargin = 1;
constexpr size_t kPrefixCompare = 20;

enum class Where { Outside, Start, Inside, End };

// Visits each line with its place relative to the section markers.
template <typename Fn>
void ForEachLine(const std::vector<std::string> &lines, Fn &&fn)
{
    bool inside = false;
    for (const std::string &line : lines) {
        if (!inside && line == kStartMarker) {
            inside = true;
            fn(line, Where::Start);
        } else if (inside && line == kEndMarker) {
            inside = false;
            fn(line, Where::End);
        } else {
            fn(line, inside ? Where::Inside : Where::Outside);
        }
    }
}

// Reads the whole file under a lock the caller holds.
int LoadVnpuCfg(CfgContent *content)
{
    FILE *f = nullptr;
    int ret = CfgOpen(kVnpuCfg, &f);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_open_file failed. ret is %d", ret);
        return VCMI_ERR_OPEN_FILE;
    }
    ret = CfgRead(kVnpuCfg, f, content);
    std::fclose(f);
    return ret;
}

// A template name is replayed as one word of a command line.
bool IsTemplateName(const char *name)
{
    size_t len = strnlen(name, VCMI_VNPU_TEMPLATE_NAME_LEN);
    if (len == 0 || len >= VCMI_VNPU_TEMPLATE_NAME_LEN) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool ParseIds(const std::string &line, unsigned int *phyId, unsigned int *vdevId)
{
    int n = sscanf_s(line.c_str(), "%u:%u:npuctl ", phyId, vdevId);
    if (n != 2) {
        VCMI_LOG_ERR("sscanf_s failed. ret is %d", n);
        return false;
    }
    return true;
}

bool IsBlank(const std::string &line)
{
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0') {
            return false;
        }
    }
    return true;
}

// Puts `cmdline` into its place among the saved lines; false when the file
// has no section end to put it before.
bool InsertLine(const std::vector<std::string> &lines, const std::string &cmdline, std::string *out)
{
    unsigned int newPhy = 0;
    unsigned int newVdev = 0;
    if (!ParseIds(cmdline, &newPhy, &newVdev)) {
        return false;
    }
    bool placed = false;
    ForEachLine(lines, [&](const std::string &line, Where where) {
        if (placed || (where != Where::Inside && where != Where::End)) {
            *out += line;
            return;
        }
        if (where == Where::End) {
            *out += cmdline + line;
            placed = true;
            return;
        }
        // An empty or blank line (a damaged one starting with a zero byte
        // too) is in every command line; it is no copy of this one.
        if (!IsBlank(line) && cmdline.find(line) != std::string::npos) {
            *out += line;
            placed = true;
            return;
        }
        std::string bare = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        if (line.size() >= kPrefixCompare && cmdline.size() >= kPrefixCompare &&
            (line.compare(0, kPrefixCompare, cmdline, 0, kPrefixCompare) == 0 || cmdline.rfind(bare, 0) == 0)) {
            *out += cmdline;  // the same vNPU saved before: the new line wins
            placed = true;
            return;
        }
        unsigned int phy = 0;
        unsigned int vdev = 0;
        if (ParseIds(line, &phy, &vdev) && (phy > newPhy || (phy == newPhy && vdev > newVdev))) {
            *out += cmdline + line;
            placed = true;
            return;
        }
        *out += line;
    });
    return placed;
}

int RewriteVnpuCfg(const std::string &text)
{
    int ret = CfgRewrite(kVnpuCfg, text);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_write_to_file failed, ret is %d", ret);
    }
    return ret;
}

// Whether a saved line inside the section contains `pattern`. A file that
// is not there holds nothing and is not created.
int ExistInVnpuCfg(const std::string &pattern, int *flag)
{
    *flag = 0;
    CfgLockGuard lock(kVnpuCfg);
    if (!lock.Held()) {
        return VCMI_ERR_CONFLICT;
    }
    std::string real;
    int ret = CfgRealPath(kVnpuCfg, &real);
    if (ret == VCMI_ERR_OPEN_FILE) {
        return ret;  // a link in the file's place
    }
    if (ret != VCMI_OK) {
        return VCMI_OK;
    }
    FILE *f = CfgOpenForReading(real);
    if (f == nullptr) {
        VCMI_LOG_INFO("cannot open %s. ret is %d", kVnpuCfg.path, VCMI_ERR_OPEN_FILE);
        return VCMI_OK;
    }
    CfgContent content;
    (void)CfgRead(kVnpuCfg, f, &content);
    std::fclose(f);
    ForEachLine(content.lines, [&](const std::string &line, Where where) {
        if (*flag == 0 && where == Where::Inside && line.find(pattern) != std::string::npos) {
            VCMI_LOG_INFO("find %s in conf %s", pattern.c_str(), kVnpuCfg.path);
            *flag = 1;
        }
    });
    return VCMI_OK;
}

}  // namespace

extern "C" {

int vcmi_cfg_create_lock_dir(void)
{
    return CfgMakeLockDir("vnpu_cfg_lock");
}

int vcmi_cfg_set_lock(int *fd, int cycles)
{
    if (fd == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return CfgLock(kVnpuCfg.lockFunc, kVnpuCfg.lockFile, cycles, fd);
}

void vcmi_cfg_set_unlock(int fd)
{
    CfgUnlock(fd);
}

int vcmi_cfg_open_file(FILE **stream)
{
    if (stream == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return CfgOpen(kVnpuCfg, stream);
}

int vcmi_cfg_write_to_file(const char *text, unsigned int len)
{
    if (text == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return CfgRewrite(kVnpuCfg, std::string(text, len));
}

int vcmi_cfg_insert_creat_vnpu_cmdline(unsigned int phy_id, const struct vcmi_vnpu_created *vdev, int card_id,
                                       int chip_id, const char *template_name)
{
    if (template_name == nullptr || vdev == nullptr) {
        VCMI_LOG_ERR("vnpu_conf_name is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    if (!IsTemplateName(template_name)) {
        VCMI_LOG_ERR("template name is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    char line[kCmdlineMax];
    int n = vcmi_chip_is_finch()
                ? VcmiFormat(line, sizeof(line), "%u:%u:npuctl set -t create-vnpu -i %d -c %d -f %s -v %u -g %u\n",
                             phy_id, vdev->vdev_id, card_id, chip_id, template_name, vdev->vdev_id, vdev->vfg_id)
                : VcmiFormat(line, sizeof(line), "%u:%u:npuctl set -t create-vnpu -i %d -c %d -f %s -v %u\n", phy_id,
                             vdev->vdev_id, card_id, chip_id, template_name, vdev->vdev_id);
    if (n != 0) {
        VCMI_LOG_ERR("snprintf_s failed, ret is %d", n);
        return VCMI_ERR_SECURE_FUNC;
    }
    CfgLockGuard lock(kVnpuCfg);
    if (!lock.Held()) {
        return VCMI_ERR_CONFLICT;
    }
    CfgContent content;
    int ret = LoadVnpuCfg(&content);
    if (ret != VCMI_OK) {
        return ret;
    }
    std::string text;
    // Success means the command is in the file afterwards, as a line of
    // its own.
    if (!InsertLine(content.lines, line, &text) ||
        (text.compare(0, std::strlen(line), line) != 0 && text.find(std::string("\n") + line) == std::string::npos)) {
        // Saying nothing would leave a vNPU that is never created again.
        ret = VCMI_ERR_INTERNAL;
    } else {
        ret = CfgCheckRoom(content, kInsertMargin, text);
    }
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_insert_cmdline_to_buffer cmdline_buf %s failed. ret is %d", line, ret);
        return ret;
    }
    return RewriteVnpuCfg(text);
}

int vcmi_cfg_insert_destroy_vnpu_cmdline(unsigned int phy_id, unsigned int vdev_id, int card_id, int chip_id)
{
    char key[kCmdlineMax] = {0};
    if (vdev_id != VCMI_VNPU_ID_ALL &&
        VcmiFormat(key, sizeof(key), "%u:%u:npuctl set -t create-vnpu -i %d -c %d", phy_id, vdev_id, card_id,
                   chip_id) != 0) {
        VCMI_LOG_ERR("snprintf_s failed, ret is %d", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    CfgLockGuard lock(kVnpuCfg);
    if (!lock.Held()) {
        return VCMI_ERR_CONFLICT;
    }
    CfgContent content;
    int ret = LoadVnpuCfg(&content);
    if (ret != VCMI_OK) {
        return ret;
    }
    const bool all = vdev_id == VCMI_VNPU_ID_ALL;
    std::string text;
    ForEachLine(content.lines, [&](const std::string &line, Where where) {
        if (where == Where::Inside && (all || line.rfind(key, 0) == 0)) {
            return;
        }
        text += line;
    });
    ret = CfgCheckRoom(content, kDeleteMargin, text);
    if (ret != VCMI_OK) {
        if (all) {
            VCMI_LOG_ERR("vcmi_cfg_clear_cmdline_from_buffer failed, ret is %d", ret);
        } else {
            VCMI_LOG_ERR("vcmi_cfg_delete_cmdline_form_buffer cmdline_buf %s failed. ret is %d", key, ret);
        }
        return VCMI_ERR_INTERNAL;
    }
    return RewriteVnpuCfg(text);
}

int vcmi_cfg_get_create_vnpu_template(unsigned int phy_id, unsigned int vdev_id, struct vcmi_vnpu_create_info *vdev)
{
    if (vdev == nullptr) {
        VCMI_LOG_ERR("vdev is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    char key[kCmdlineMax];
    if (VcmiFormat(key, sizeof(key), "%u:%u:npuctl set -t create-vnpu", phy_id, vdev_id) != 0) {
        VCMI_LOG_ERR("snprintf_s failed, ret is %d", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    std::string found;
    {
        CfgLockGuard lock(kVnpuCfg);
        if (!lock.Held()) {
            return VCMI_ERR_CONFLICT;
        }
        CfgContent content;
        int ret = LoadVnpuCfg(&content);
        if (ret != VCMI_OK) {
            return ret;
        }
        bool seen = false;
        ForEachLine(content.lines, [&](const std::string &line, Where where) {
            if (!seen && where == Where::Inside && line.rfind(key, 0) == 0) {
                found = line;
                seen = true;
            }
        });
        if (!seen) {
            VCMI_LOG_ERR("vcmi_cfg_find_cmdline_from_file cmdline_buf %s failed. ret is %d", key,
                         VCMI_ERR_ID_NOT_FOUND);
            return VCMI_ERR_ID_NOT_FOUND;
        }
    }
    char name[VCMI_VNPU_TEMPLATE_NAME_LEN] = {0};
    int n = sscanf_s(found.c_str(), "%*s%*s%*s%*s%*s%*s%*s%*s -f %s -v", name, static_cast<unsigned int>(sizeof(name)));
    if (n != 1) {
        VCMI_LOG_ERR("sscanf_s failed. ret is %d", n);
        return VCMI_ERR_SECURE_FUNC;
    }
    if (strcpy_s(vdev->template_name, sizeof(vdev->template_name), name) != 0) {
        VCMI_LOG_ERR("strcpy_s failed. ret is %d", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

int vcmi_cfg_set_config_recover_mode(unsigned int mode)
{
    const bool enable = mode == 1;
    char modeLine[64];
    if (VcmiFormat(modeLine, sizeof(modeLine), "vnpu_config_recover:%s\n", enable ? "enable" : "disable") != 0) {
        VCMI_LOG_ERR("snprintf_s failed, ret is %d, mode is %u", VCMI_ERR_SECURE_FUNC, mode);
        return VCMI_ERR_SECURE_FUNC;
    }
    CfgLockGuard lock(kVnpuCfg);
    if (!lock.Held()) {
        return VCMI_ERR_CONFLICT;
    }
    CfgContent content;
    int ret = LoadVnpuCfg(&content);
    if (ret != VCMI_OK) {
        return ret;
    }
    bool replaced = false;
    std::string text;
    ForEachLine(content.lines, [&](const std::string &line, Where where) {
        if (!replaced && line.rfind(kRecoverKey, 0) == 0) {
            text += modeLine;
            replaced = true;
            return;
        }
        if (!enable && where == Where::Inside) {
            return;  // nothing is recovered any more
        }
        text += line;
    });
    ret = replaced ? CfgCheckRoom(content, kInsertMargin, text) : VCMI_ERR_INTERNAL;
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_set_recover_to_buffer cmdline_buf %s failed, ret is %d", modeLine, ret);
        return VCMI_ERR_INTERNAL;
    }
    return RewriteVnpuCfg(text);
}

int vcmi_cfg_get_config_recover_mode(unsigned int *flag)
{
    return CfgReadSwitch(kVnpuCfg, LoadVnpuCfg, kRecoverKey, kRecoverEnable, flag);
}

int vcmi_cfg_card_exist_vnpu_config(int card_id, int *flag)
{
    if (flag == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    char pattern[kCmdlineMax];
    if (VcmiFormat(pattern, sizeof(pattern), "npuctl set -t create-vnpu -i %d -c", card_id) != 0) {
        VCMI_LOG_ERR("vcmi_cfg_card_exist_vnpu_config snprintf_s failed, ret is %d", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    int ret = ExistInVnpuCfg(pattern, flag);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_card_exist_vnpu_config vcmi_cfg_card_exist_vnpu_config failed, ret %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

int vcmi_cfg_chip_exist_vnpu_config(int card_id, int chip_id, int *flag)
{
    if (flag == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // The blank after the chip id keeps chip 1 from matching chip 10.
    char pattern[kCmdlineMax];
    if (VcmiFormat(pattern, sizeof(pattern), "npuctl set -t create-vnpu -i %d -c %d ", card_id, chip_id) != 0) {
        VCMI_LOG_ERR("vcmi_cfg_chip_exist_vnpu_config snprintf_s failed, ret is %d", VCMI_ERR_SECURE_FUNC);
        return VCMI_ERR_SECURE_FUNC;
    }
    int ret = ExistInVnpuCfg(pattern, flag);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_cfg_chip_exist_vnpu_config vcmi_cfg_exist_vnpu_config failed, ret %d", ret);
        return VCMI_ERR_INTERNAL;
    }
    return VCMI_OK;
}

}  // extern "C"
