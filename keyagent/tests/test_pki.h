// The key agent's test PKI, made at build time by tests/pki/make_test_pki.sh
// (see there for what it holds).
#ifndef KEYAGENT_TESTS_TEST_PKI_H
#define KEYAGENT_TESTS_TEST_PKI_H

#include <string>

#include "testsupport/run_program.h"

namespace katest {

inline std::string PkiFile(const std::string &name)
{
    return testsupport::BuiltPath("testdata/keyagent_pki/" + name);
}

}  // namespace katest

#endif
