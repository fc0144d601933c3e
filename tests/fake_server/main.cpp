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
//
// A scenario may also have a configurator section (every key optional):
//   "configurator": {"base": "/configurator/v1", "modelVersion": "fake-1",
//                    "meta": ANSWER, "correction": ANSWER,
//                    "solve": {"brake": ANSWER, "clutch": ANSWER, "throttle": ANSWER}}
//   ANSWER: {"status": 200, "json": value, "body": "text", "headers": {"K": "v"},
//            "headDelayMs": 0}, every key optional, or a list of those answered in turn (the
//            last repeats). Without "json" and "body" a 2xx answer is the built-in one and any
//            other status the error {"error": {"code": "FAKE_<status>", "message": ...}}.
// It answers GET <base>/meta, POST <base>/<pedal>/solve and POST <base>/brake/correction the
// way the page reaches them from its web view: each route answers the CORS preflight (OPTIONS)
// with 204, and every answer allows the request's Origin and exposes Retry-After. Built in
// (configurator_model.hpp): a description of the three pedals; a solve settles the asked config
// over the pedal's defaults, applies a "set" edit and answers a sweep (one frame for "frames":
// "single"); a correction table for the asked brake build.
// The request log has one line per request: {"method", "target", "headers": {name in lower
// case: value}, "body"}.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "catalogue_signer.hpp"
#include "configurator_model.hpp"
#include "fake_server.hpp"
#include "mcuboot_builder.hpp"
#include "shell/crypto.hpp"
#include "shell/text.hpp"
#include "test_ca.hpp"

using hvn::json;
namespace fake = hvn::fake;
namespace configurator = hvn::fake::configurator;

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

// One configurator route: its scripted answers in turn, else the built-in answer.
struct Script {
    std::mutex mutex;
    std::vector<json> answers;
    std::size_t next = 0;

    json take() {
        std::lock_guard lock(mutex);
        json out = answers[std::min(next, answers.size() - 1)];
        if (next < answers.size())
            ++next;
        return out;
    }
};

// The page's requests are cross-origin: the web view lets it read an answer only when the
// answer allows its origin.
void allow_origin(fake::Response& r, const fake::RecordedRequest& req) {
    const auto origin = req.header("Origin");
    r.headers.emplace_back("Access-Control-Allow-Origin", origin ? *origin : "*");
    if (origin)
        r.headers.emplace_back("Vary", "Origin");
}

fake::Response preflight(const fake::RecordedRequest& req) {
    fake::Response out;
    out.status = 204;
    out.content_length = false; // a 204 carries no body and no length
    allow_origin(out, req);
    out.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    out.headers.emplace_back("Access-Control-Allow-Headers", "X-HVN-Client, Content-Type");
    out.headers.emplace_back("Access-Control-Max-Age", "600");
    return out;
}

using Builtin = std::function<json(const json& request)>;

fake::Response configurator_answer(const json& scripted, const Builtin& builtin,
                                   const fake::RecordedRequest& req) {
    fake::Response out;
    out.status = scripted.value("status", 200);
    bool typed = false;
    if (scripted.contains("headers"))
        for (const auto& [k, v] : scripted["headers"].items()) {
            typed = typed || hvn::ascii_lower(k) == "content-type";
            out.headers.emplace_back(k, v.get<std::string>());
        }
    if (!typed)
        out.headers.emplace_back("Content-Type", "application/json");
    if (scripted.contains("body"))
        out.body = scripted["body"].get<std::string>();
    else if (scripted.contains("json"))
        out.body = scripted["json"].dump();
    else if (out.status >= 200 && out.status <= 299)
        try {
            out.body = builtin(json::parse(req.body, nullptr, false)).dump();
        } catch (const json::exception& e) {
            // A request the built-in answer cannot read (a text where a number belongs).
            out.status = 400;
            out.body = json{{"error", {{"code", "BAD_REQUEST"}, {"message", e.what()}}}}.dump();
        }
    else
        out.body = json{{"error",
                         {{"code", "FAKE_" + std::to_string(out.status)},
                          {"message", "The fake server was told to fail this request."}}}}
                       .dump();
    out.head_delay = std::chrono::milliseconds(scripted.value("headDelayMs", 0));
    allow_origin(out, req);
    out.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
    return out;
}

void serve_configurator_route(fake::FakeServer& server, const std::string& path,
                              const std::string& method, const json& scripted, Builtin builtin) {
    auto script = std::make_shared<Script>();
    if (scripted.is_array())
        for (const auto& a : scripted)
            script->answers.push_back(a);
    else if (scripted.is_object())
        script->answers.push_back(scripted);
    if (script->answers.empty())
        script->answers.push_back(json::object());
    server.route_handler(
        path,
        [script, builtin = std::move(builtin)](const fake::RecordedRequest& req) {
            return configurator_answer(script->take(), builtin, req);
        },
        method);
    server.route_handler(path, preflight, "OPTIONS");
}

void serve_configurator(fake::FakeServer& server, const json& section) {
    const std::string base = section.value("base", std::string("/configurator/v1"));
    const std::string model = section.value("modelVersion", std::string("fake-1"));
    const json meta = configurator::description(model);
    serve_configurator_route(server, base + "/meta", "GET", section.value("meta", json()),
                             [meta](const json&) { return meta; });
    serve_configurator_route(
        server, base + "/brake/correction", "POST", section.value("correction", json()),
        [model](const json& request) { return configurator::brake_correction(model, request); });
    const json solve = section.value("solve", json::object());
    for (const std::string pedal : {"brake", "clutch", "throttle"})
        serve_configurator_route(server, base + "/" + pedal + "/solve", "POST",
                                 solve.value(pedal, json()),
                                 [pedal, described = meta["duziro"][pedal]](const json& request) {
                                     return configurator::solve_answer(pedal, described, request);
                                 });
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
    if (scenario.contains("configurator"))
        serve_configurator(server, scenario["configurator"]);
    if (scenario.contains("portFile"))
        std::ofstream(scenario["portFile"].get<std::string>()) << server.port() << "\n";
    // Each request is in the log before it is answered, so whoever reads the log after an answer
    // finds its request there.
    if (const std::string log_path = scenario.value("requestLog", std::string()); !log_path.empty())
        server.on_request([log_path](const fake::RecordedRequest& r) {
            json headers = json::object();
            for (const auto& [k, v] : r.headers)
                headers[hvn::ascii_lower(k)] = v;
            // Bodies may be binary uploads: bytes that are not UTF-8 are replaced in the log.
            std::ofstream(log_path, std::ios::app)
                << json{{"method", r.method},
                        {"target", r.target},
                        {"headers", std::move(headers)},
                        {"body", r.body}}
                       .dump(-1, ' ', false, json::error_handler_t::replace)
                << "\n";
        });
    std::cout << "listening " << server.origin() << std::endl;

    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    while (!stop_requested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
