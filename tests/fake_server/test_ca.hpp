#pragma once
// A certificate authority made afresh for a test run, and a server certificate it signed for
// 127.0.0.1, [::1] and localhost. Only tests trust it (through AppConfig::extra_ca_file).
#include <filesystem>

#include "fake_server.hpp"

namespace hvn::fake {

struct TestCa {
    std::filesystem::path ca_certificate; // PEM
    TlsFiles server;
};

// Writes ca.pem, server.pem and server.key into `dir` (created when missing).
TestCa make_test_ca(const std::filesystem::path& dir);

} // namespace hvn::fake
