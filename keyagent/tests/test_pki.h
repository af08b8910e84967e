// The key agent's test PKI, made at build time by tests/pki/make_test_pki.sh
// (see there for what it holds).
#ifndef KEYAGENT_TESTS_TEST_PKI_H
#define KEYAGENT_TESTS_TEST_PKI_H

#include <string>

namespace katest {

inline std::string PkiFile(const std::string &name)
{
    return std::string(KEYAGENT_TEST_PKI_DIR) + "/" + name;
}

}  // namespace katest

#endif
