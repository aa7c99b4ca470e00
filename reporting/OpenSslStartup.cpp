/*
 * Makes OpenSSL's first initialisation one that loads no configuration file.
 */
#include "reporting/OpenSslStartup.h"

#include <openssl/crypto.h>

namespace zmbr {

bool StartOpenSslWithoutConfiguration() {
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
}

}  // namespace zmbr
