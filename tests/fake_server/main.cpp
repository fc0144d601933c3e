// hvn-fake-server: the fake configurator server as a program, for end-to-end tests and the demo.
//
//   hvn-fake-server SCENARIO.json        serve until SIGINT or SIGTERM
//   hvn-fake-server --trust              print the CMake settings under which a build trusts
//                                        the test catalogue key and the test firmware keys
//
// Scenario (every key optional):
//   {"https": false, "port": 0, "caDir": "dir for ca.pem (https)", "portFile": "path",
//    "requestLog": "path (one JSON line per request)",
//    "routes": [{"path": "/x", "method": "GET", "status": 200, "headers": {"K": "v"},
//                "body": "text", "bodyFile": "path", "chunkBytes": 0, "chunkDelayMs": 0,
//                "headDelayMs": 0, "stallAfter": 10, "closeAfter": 10, "redirect": "url"}],
//    "firmware": {"base": "/configurator/v1", "issued": "2030-01-01T00:00:00Z",
//                 "expires": null, "images": [{"version": "1.4.2", "channel": "stable",
//                 "keyIndex": 1, "security": false, "notes": "", "minApp": "1.2"}],
//                 "withdrawn": [], "apps": [], "rollout": {"releases": []}}}
// The firmware section serves a catalogue signed with the test key, the images it lists (built
// with the test key hashes) and the rollout file.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "catalogue_signer.hpp"
#include "fake_server.hpp"
#include "mcuboot_builder.hpp"
#include "shell/crypto.hpp"
#include "test_ca.hpp"

using hvn::json;
namespace fake = hvn::fake;

namespace {

volatile sig_atomic_t stop_requested = 0;
void on_signal(int) {
    stop_requested = 1;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fake::Response response_of(const json& r) {
    fake::Response out;
    out.status = r.value("status", 200);
    if (r.contains("headers"))
        for (const auto& [k, v] : r["headers"].items())
            out.headers.emplace_back(k, v.get<std::string>());
    if (r.contains("redirect")) {
        if (!r.contains("status"))
            out.status = 302;
        out.headers.emplace_back("Location", r["redirect"].get<std::string>());
    }
    out.body = r.contains("bodyFile") ? read_file(r["bodyFile"].get<std::string>())
                                      : r.value("body", std::string());
    out.chunk_bytes = r.value("chunkBytes", 0u);
    out.chunk_delay = std::chrono::milliseconds(r.value("chunkDelayMs", 0));
    out.head_delay = std::chrono::milliseconds(r.value("headDelayMs", 0));
    if (r.contains("stallAfter"))
        out.stall_after = r["stallAfter"].get<std::size_t>();
    if (r.contains("closeAfter"))
        out.close_after = r["closeAfter"].get<std::size_t>();
    return out;
}

void serve_firmware(fake::FakeServer& server, const json& fw) {
    const std::string base = fw.value("base", std::string("/configurator/v1"));
    json payload = json::object();
    payload["schema"] = 1;
    payload["issued"] = fw.value("issued", json("2030-01-01T00:00:00Z"));
    payload["expires"] = fw.value("expires", json(nullptr));
    payload["firmware"] = json::array();
    int n = 0;
    for (const auto& image : fw.value("images", json::array())) {
        fake::ImageLayout layout;
        const std::string version = image.value("version", std::string("1.4.2"));
        unsigned major = 0, minor = 0, revision = 0;
        std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &revision);
        layout.major = static_cast<std::uint8_t>(major);
        layout.minor = static_cast<std::uint8_t>(minor);
        layout.revision = static_cast<std::uint16_t>(revision);
        layout.key_index = image.value("keyIndex", 1);
        const std::string bytes = fake::build_image(layout);
        const std::string path = base + "/firmware/image-" + std::to_string(n++) + ".bin";
        server.route(path, fake::binary(bytes));
        static const char* key_names[] = {"dev", "hvn-1", "hvn-2"};
        json entry = json::object();
        entry["version"] = version;
        entry["channel"] = image.value("channel", std::string("stable"));
        entry["released"] = image.value("released", std::string("2030-01-01"));
        entry["url"] = path;
        entry["size"] = bytes.size();
        entry["sha256"] = hvn::crypto::sha256_hex(bytes);
        entry["minApp"] = image.value("minApp", std::string("1.2"));
        entry["security"] = image.value("security", false);
        entry["notes"] = image.value("notes", std::string());
        entry["signingKey"] = key_names[std::clamp(*layout.key_index, 0, 2)];
        payload["firmware"].push_back(entry);
        std::cout << "image " << version << " sha256 " << entry["sha256"].get<std::string>()
                  << "\n";
    }
    payload["withdrawn"] = fw.value("withdrawn", json::array());
    payload["apps"] = fw.value("apps", json::array());
    server.route(base + "/firmware/catalogue.json",
                 fake::json_body(fake::envelope(payload.dump()).dump()));
    server.route(base + "/rollout.json",
                 fake::json_body(fw.value("rollout", json{{"releases", json::array()}}).dump()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--trust") {
        const auto hashes = fake::test_key_hashes();
        std::cout << "-DHVN_CATALOGUE_KEYS=" << fake::test_catalogue_key_id << ":"
                  << hvn::crypto::hex_lower(fake::test_catalogue_public_key()) << "\n"
                  << "-DHVN_FIRMWARE_KEY_HASHES=" << hashes[0] << ";" << hashes[1] << ";"
                  << hashes[2] << "\n";
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: hvn-fake-server SCENARIO.json | --trust\n";
        return 2;
    }
    const json scenario = json::parse(read_file(argv[1]));
    std::optional<fake::TlsFiles> tls;
    if (scenario.value("https", false)) {
        const auto ca = fake::make_test_ca(scenario.value("caDir", std::string("fake-ca")));
        tls = ca.server;
        std::cout << "ca " << ca.ca_certificate.string() << "\n";
    }
    fake::FakeServer server(tls, static_cast<std::uint16_t>(scenario.value("port", 0)));
    for (const auto& r : scenario.value("routes", json::array()))
        server.route(r.at("path").get<std::string>(), response_of(r),
                     r.value("method", std::string("GET")));
    if (scenario.contains("firmware"))
        serve_firmware(server, scenario["firmware"]);
    if (scenario.contains("portFile"))
        std::ofstream(scenario["portFile"].get<std::string>()) << server.port() << "\n";
    std::cout << "listening " << server.origin() << std::endl;

    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    std::size_t logged = 0;
    const std::string log_path = scenario.value("requestLog", std::string());
    while (!stop_requested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (log_path.empty())
            continue;
        const auto requests = server.requests();
        std::ofstream log(log_path, std::ios::app);
        for (; logged < requests.size(); ++logged)
            log << json{{"method", requests[logged].method}, {"target", requests[logged].target}}
                       .dump()
                << "\n";
    }
    server.stop();
    return 0;
}
