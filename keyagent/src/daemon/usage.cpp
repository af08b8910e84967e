// The usage text shared by every personality of the program.
#include <cstdio>

#include "daemon.h"

namespace keyagent {
namespace {

// The name is padded to 27 columns after four spaces, so the text starts at column 31, counted
// from 0. The width is a minimum: a longer name is not cut but pushes its text to the right.
void Row(const char *name, const char *text)
{
    printf("    %-27s%s\n", name, text);
}

// The width 31 is Row's four spaces plus its 27-column name field, so the line continues right
// under Row's text. Change both widths together.
void More(const char *text)
{
    printf("%31s%s\n", "", text);
}

// The two paths that end each command line except Usage2, which names its files by options and
// prints its own rows.
void StartRows()
{
    Row("config_path", "the path of config file to start keyagent");
    Row("config_ksf_path", "the path of keystore file to start keyagent");
}

void TlsRow()
{
    Row("tls", "certificate operations flag: tls-client or tls-cfs is optional");
}

}  // namespace

// Writes to standard output and returns nothing, so the exit status is left to the caller. The
// program name appears only in the six usage lines.
void PrintHelpInfo(const char *program)
{
    printf("Usage1: %s <config_path> <config_ksf_path>\n\n", program);
    printf("keyagent required:\n");
    StartRows();
    printf("\n");
    printf("Usage2: %s <-c config_path> <-k ksf_path> <-s section> <-n name> <-v value>\n\n", program);
    printf("modify_conf required:\n");
    Row("-c, --config_path", "the path of config file to be modified");
    Row("-k, --ksf_path", "the path of keystore file");
    Row("-s, --section", "the section of config to be modified");
    Row("-n, --name", "the name of config to be modified ");
    Row("-v, --value", "the value of config is changed to");
    printf("\n");
    printf("Usage3: %s tls get-csr <keyAndsignAlg_param> <cert_op_param> <config_path> <config_ksf_path>\n\n",
           program);
    printf("keyagent generate csr required:\n");
    TlsRow();
    Row("get-csr", "generate csr flag");
    Row("keyAndsignAlg_param", "the parameters of key and sign algorithm to generate csr file");
    More("format: keyType:keyLen:signAlg");
    More("example: rsa:4096:sha256");
    Row("cert_op_param", "parameter for the user info");
    More("example: US|California|Santa Clara|Example Corp|Key Service");
    StartRows();
    printf("\n");
    printf("Usage4: %s tls set-cert <cert_op_param> <config_path> <config_ksf_path>\n\n", program);
    printf("keyagent import cert required:\n");
    TlsRow();
    Row("set-cert", "import cert flag");
    Row("cert_op_param", "parameter for the certificate operation");
    More("example: server.pem root_ca.pem other_ca.pem");
    StartRows();
    printf("\n");
    printf("Usage5: %s tls cert-info <config_path> <config_ksf_path>\n\n", program);
    printf("keyagent query cert required:\n");
    TlsRow();
    Row("cert-info", "query cert flag");
    StartRows();
    printf("\n");
    printf("Usage6: %s tls set-crl <crl_path> <config_path> <config_ksf_path>\n\n", program);
    printf("keyagent import crl required:\n");
    TlsRow();
    Row("set-crl", "import crl flag");
    Row("crl_path", "the path of crl file");
    More("example: server.crl");
    StartRows();
    printf("\n");
    printf("Usage options:\n");
    // These two lines are padded by hand to Row's column: "-h, --help" is 10 characters and 17
    // spaces fill the 27. A change of Row's width must be repeated here.
    printf("    -h, --help                 print help\n");
    printf("    -V, --version              show version\n");
}

}  // namespace keyagent
