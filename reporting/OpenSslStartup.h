// OpenSSL as the elevated installer needs it: without its configuration file.
#pragma once

namespace zmbr {

// Starts OpenSSL's crypto library with its configuration file switched off
// for the life of the process. OpenSSL reads that file only once, at its
// first start, from OPENSSL_CONF or a folder fixed when the library was
// built; a configuration can name modules that OpenSSL loads as code. Both
// places can be chosen by users, while the installer runs as administrator.
// Call before libcurl starts (libcurl asks for the configuration when it
// starts OpenSSL, and the first request wins). False when OpenSSL could not
// start; libcurl then fails its TLS transfers, and nothing is loaded.
[[nodiscard]] bool StartOpenSslWithoutConfiguration();

}  // namespace zmbr
