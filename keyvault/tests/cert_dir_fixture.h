// Test helpers shared by the plug-in's tests: a certificate directory with
// the service certificate and its private key encrypted under the
// directory's own key store pair, and a free loopback port.
#ifndef KEYVAULT_TESTS_CERT_DIR_FIXTURE_H
#define KEYVAULT_TESTS_CERT_DIR_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ka_test_tree.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"
#include "keyvault/kv_tls.h"
#include "test_pki.h"

namespace kvtest {

// Leaves the key management component released.
inline void WriteEncryptedKey(const std::string &dir, const std::string &keyName = "leaf.key")
{
    std::string ks = dir + "/" + KV_KSF_MAIN_FILE;
    std::string ksBackup = dir + "/" + KV_KSF_BACKUP_FILE;
    KsfPaths paths = {ks.c_str(), ksBackup.c_str(), 0};
    ASSERT_EQ(InitQuill(&paths), 0);
    ASSERT_EQ(CreateMkForDomain(KV_PRI_KEY_DOMAIN), 0);
    std::string pem = katest::TestTree::Read(katest::PkiFile(keyName));
    ByteBuf plain{reinterpret_cast<unsigned char *>(pem.data()), static_cast<uint32_t>(pem.size())};
    ByteBuf cipher{nullptr, 0};
    ASSERT_EQ(QuillEncryptData(KV_PRI_KEY_DOMAIN, 9, &plain, &cipher), 0);
    FILE *f = fopen((dir + "/" + KV_PRI_KEY_FILE).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(cipher.data, 1, cipher.len, f);
    fclose(f);
    FreeBytes(&cipher);
    UnInitQuill();
}

inline void FillCertDir(const std::string &dir)
{
    std::filesystem::copy_file(katest::PkiFile("leaf.pem"), dir + "/" + KV_SERVICE_CERT_FILE);
    std::filesystem::copy_file(katest::PkiFile("inter.pem"), dir + "/inter.pem");
    WriteEncryptedKey(dir);
}

inline struct sockaddr_in LoopbackAddr(uint16_t port)
{
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// A blocking TCP connection to the loopback port; -1 when it fails.
inline int ConnectLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = LoopbackAddr(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

inline uint16_t FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = LoopbackAddr(0);
    bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace kvtest

#endif
