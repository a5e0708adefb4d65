// A throwaway certificate for the test server, made in memory on each start.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "base/error.h"

namespace testsupport {

// Gives `ctx` a fresh P-256 key and a self-signed certificate for `host`
// (subject CN and subjectAltName DNS:host, plus IP:127.0.0.1), valid from an
// hour ago for one day.
base::Error InstallSelfSignedCertificate(SSL_CTX* ctx, const std::string& host);

}  // namespace testsupport
