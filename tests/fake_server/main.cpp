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
// with 204, and every answer allows the request's Origin and exposes Retry-After. Built in: a
// description of the three pedals; a solve settles the asked config over the pedal's defaults,
// applies a "set" edit and answers a sweep (one frame for "frames": "single"); a correction
// table for the asked brake config over the defaults.
// The request log has one line per request: {"method", "target", "headers": {name in lower
// case: value}, "body"}.
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "catalogue_signer.hpp"
#include "fake_server.hpp"
#include "mcuboot_builder.hpp"
#include "shell/crypto.hpp"
#include "shell/text.hpp"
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

// The configurator server's built-in answers: a small but complete description of the three
// pedals, sweeps that rise with travel, and one brake correction table.

json slider(const char* label, const char* hint, double min, double max, double step,
            const char* unit) {
    return {{"label", label}, {"hint", hint}, {"min", min},
            {"max", max},     {"step", step}, {"unit", unit}};
}

json choice(const char* label, const char* hint, json values) {
    json out = {{"label", label}, {"hint", hint}};
    if (!values.is_null())
        out["values"] = std::move(values);
    return out;
}

json brake_defaults() {
    return {{"BJ", 40},         {"rod", 100},    {"faceHeight", 200},    {"faceTilt", 0},
            {"overallTilt", 0}, {"preload", 50}, {"maxFoot", 80},        {"endStop", 20},
            {"springs", "HS"},  {"ptd", true},   {"tieRodFitted", true}, {"spacerMm", 0}};
}

json geometry_sliders(json sliders) {
    sliders["endStop"] = slider("Travel end-stop", "Where the pedal stops", 10, 25, 0.5, "°");
    sliders["faceHeight"] =
        slider("Pedal face height", "Height of the face on the arm", 150, 250, 5, "mm");
    sliders["faceTilt"] = slider("Face tilt", "Angle of the face on the arm", -15, 15, 1, "°");
    sliders["overallTilt"] = slider("Pedal tilt", "Angle of the whole pedal", -10, 10, 1, "°");
    return sliders;
}

json pedal_description(json defaults, json sliders, json options, json tune, double x_max,
                       json ticks) {
    json presets = json::array();
    presets.push_back({{"id", "standard"}, {"label", "Standard"}, {"config", defaults}});
    return {{"defaults", std::move(defaults)},
            {"sliders", std::move(sliders)},
            {"options", std::move(options)},
            {"presets", std::move(presets)},
            {"tuneActions", std::move(tune)},
            {"tuneHint", "Moves the geometry towards a level face at half travel."},
            {"chart", {{"xMaxDeg", x_max}, {"yTicksKgf", std::move(ticks)}}}};
}

json description(const std::string& model_version) {
    json brake_sliders = {
        {"maxFoot", slider("Foot force range", "Foot force at 100 %", 40, 140, 5, "kgf")},
        {"preload", slider("Spring preload", "Force on the springs at rest", 0, 200, 5, "N")},
        {"rod", slider("Tie-rod length", "Length of the tie-rod", 80, 120, 1, "mm")},
        {"BJ", slider("Bell-crank leverage", "Lever arm of the bell crank", 30, 50, 0.5, "mm")}};
    brake_sliders["preload"]["warnBelow"] = 20;
    brake_sliders = geometry_sliders(std::move(brake_sliders));
    brake_sliders["spacerMm"] =
        slider("Travel-limiting spacers", "Total length of the spacers", 0, 20, 1, "mm");
    json springs = json::array({{{"value", "HS"}, {"label", "Red + blue"}},
                                {{"value", "HH"}, {"label", "Red + red"}},
                                {{"value", "SS"}, {"label", "Blue + blue"}}});
    json brake_options = {
        {"springs", choice("Main springs", "The pair of main springs", std::move(springs))},
        {"ptd", choice("Pad gap stage", "A soft first stage before the pads bite", nullptr)},
        {"tieRodFitted", choice("Tie-rod fitted", "Without it the bell crank is free", nullptr)}};
    json level = json::array({{{"id", "levelFace"}, {"label", "Level the pedal face"}}});

    json clutch_defaults = {{"adj", 10},        {"rod", 100},           {"preload", 40},
                            {"endStop", 18},    {"faceHeight", 200},    {"faceTilt", 0},
                            {"overallTilt", 0}, {"spring", "standard"}, {"profile", "Standard"}};
    json clutch_sliders = {
        {"adj", slider("Adjuster", "Position of the spring adjuster", 0, 20, 1, "mm")},
        {"rod", slider("Tie-rod length", "Length of the tie-rod", 80, 120, 1, "mm")},
        {"preload", slider("Spring preload", "Force on the spring at rest", 0, 120, 5, "N")}};
    json clutch_options = {
        {"spring", choice("Spring", "The clutch spring",
                          json::array({{{"value", "standard"}, {"label", "Standard"}},
                                       {{"value", "firm"}, {"label", "Firm"}}}))},
        {"profile", choice("Cam profile", "The shape of the breakover",
                           json::array({{{"value", "Standard"}, {"label", "Standard"}},
                                        {{"value", "Alternative"}, {"label", "Alternative"}}}))}};

    json throttle_defaults = {{"adj", 10},         {"preload", 20}, {"endStop", 16},
                              {"faceHeight", 200}, {"faceTilt", 0}, {"overallTilt", 0}};
    json throttle_sliders = {
        {"adj", slider("Adjuster", "Position of the spring adjuster", 0, 20, 1, "mm")},
        {"preload", slider("Spring preload", "Force on the spring at rest", 0, 60, 1, "N")}};

    json out = json::object();
    out["modelVersion"] = model_version;
    out["pacing"] = {{"minSolveIntervalMs", 100}};
    out["duziro"] = {
        {"brake",
         pedal_description(brake_defaults(), std::move(brake_sliders), std::move(brake_options),
                           level, 25, json::array({0, 20, 40, 60, 80, 100, 120, 140}))},
        {"clutch",
         pedal_description(std::move(clutch_defaults), geometry_sliders(std::move(clutch_sliders)),
                           std::move(clutch_options), level, 22, json::array({0, 10, 20, 30, 40}))},
        {"throttle",
         pedal_description(std::move(throttle_defaults),
                           geometry_sliders(std::move(throttle_sliders)), json::object(), level, 20,
                           json::array({0, 5, 10, 15, 20, 25}))}};
    return out;
}

double rounded(double v) {
    return std::round(v * 100) / 100;
}

double rounded4(double v) {
    return std::round(v * 10000) / 10000;
}

// The settled configuration: the asked one over the defaults, so every field is there, with a
// "set" edit applied to a field the pedal has.
json settled_config(const json& defaults, const json& request) {
    json config = defaults;
    if (request.is_object() && request.contains("config") && request["config"].is_object())
        for (const auto& [k, v] : request["config"].items())
            if (config.contains(k))
                config[k] = v;
    if (request.is_object() && request.contains("edit") && request["edit"].is_object()) {
        const json& edit = request["edit"];
        const std::string field = edit.value("field", std::string());
        if (edit.value("type", std::string()) == "set" && config.contains(field) &&
            edit.contains("value"))
            config[field] = edit["value"];
    }
    return config;
}

// An SVG matrix turning by `deg` degrees about (cx, cy); the art's y axis points up, so a
// positive travel turns the arm forward (clockwise).
json turn(double deg, double cx = 0, double cy = 12) {
    const double a = -deg * 3.14159265358979 / 180;
    const double c = std::cos(a);
    const double s = std::sin(a);
    return json::array({rounded4(c), rounded4(s), rounded4(-s), rounded4(c),
                        rounded4(cx - c * cx + s * cy), rounded4(cy - s * cx - c * cy)});
}

json identity() {
    return json::array({1, 0, 0, 1, 0, 0});
}

// What moves with travel: the arm and face turn about the pivot, the springs by a part of it.
json moving_render(const std::string& pedal, double travel) {
    const json arm = turn(travel);
    const json spring = turn(travel * 0.35, 40, 8);
    if (pedal == "brake")
        return {{"arm", arm},
                {"faceRear", arm},
                {"faceFront", arm},
                {"bellBehind", turn(travel * 0.6, 100, 76)},
                {"bellFront", turn(travel * 0.6, 100, 76)},
                {"tieRod",
                 {{"leftRod", spring},
                  {"rightRod", spring},
                  {"shortAdjuster", spring},
                  {"longAdjuster", spring},
                  {"useLongAdjuster", false},
                  {"leftThread", json::array({1, 0, 0, 1, 40, 50})},
                  {"rightThread", json::array({1, 0, 0, 1, 80, 70})}}},
                {"spring",
                 {{"firstSpringIsHard", true},
                  {"secondSpringIsHard", false},
                  {"main1Red", spring},
                  {"main1Blue", spring},
                  {"main2Red", spring},
                  {"main2Blue", spring},
                  {"ptd", spring},
                  {"rod", spring},
                  {"nutSeat", identity()},
                  {"lowerSeparator", spring},
                  {"ptdSpacer", spring},
                  {"mainSeparator", spring},
                  {"seatBearing", spring},
                  {"warningBoxes", json::object()}}}};
    if (pedal == "throttle")
        return {{"arm", arm},
                {"faceRearTilt", arm},
                {"faceRivets", arm},
                {"spring",
                 {{"coil", spring},
                  {"rodArt", spring},
                  {"thumbnut", identity()},
                  {"seat", spring},
                  {"pivotScrew", identity()}}}};
    return {{"pedalMotion", arm},
            {"tieRod",
             {{"upper", spring},
              {"lower", identity()},
              {"upperFrontTop", spring},
              {"thread", json::array({1, 0, 0, 1, 30, 80})}}},
            {"spring",
             {{"lightVisible", true},
              {"darkVisible", false},
              {"lightSpring", spring},
              {"darkSpring", spring},
              {"rodArt", spring},
              {"thumbnut", identity()},
              {"seatFront", spring}}}};
}

// What stays put: the whole pedal, its base and its end-stop.
json static_render(const std::string& pedal) {
    json out = {{"overallTilt", identity()}, {"endStop", identity()}};
    if (pedal != "clutch")
        out["base"] = identity();
    else
        out["faceHeight"] = "translate(0 0)";
    if (pedal == "brake") {
        out["pivotJ"] = {{"x", 60}, {"y", 60}};
        out["pivotS"] = {{"x", 100}, {"y", 76}};
    }
    return out;
}

json frame_at(const std::string& pedal, double travel, double limit, double top) {
    const double foot = rounded(1 + (top - 1) * std::pow(travel / limit, 1.5));
    json flags = pedal == "brake" ? json{{"validGeometry", true},
                                         {"clearanceSafe", true},
                                         {"atMechanicalLimit", travel >= limit},
                                         {"springSafe", true},
                                         {"loadCellSafe", true}}
                                  : json{{"springOverload", false}};
    json frame = {{"travelDeg", rounded(travel)},
                  {"footKgf", foot},
                  {"springForceN", rounded(foot * 9.81 * 0.6)}};
    if (pedal != "brake")
        frame["compressionMm"] = rounded(travel * 1.2);
    frame["flags"] = std::move(flags);
    frame["render"] = moving_render(pedal, travel);
    return frame;
}

json solve_answer(const std::string& pedal, const json& described, const json& request) {
    const json config = settled_config(described["defaults"], request);
    const double limit = config.value("endStop", 20.0);
    const json& ticks = described["chart"]["yTicksKgf"];
    const double top = ticks.back().get<double>() * 0.75;
    const double y_max = ticks.back().get<double>();
    // The page's chart box: travel from x 58 to 600, force from y 470 (0) up to 22 (y_max).
    const double x_per_deg = 542.0 / described["chart"]["xMaxDeg"].get<double>();
    const double y_per_kgf = -448.0 / y_max;

    json frames = json::array();
    const bool single = request.is_object() && request.value("frames", std::string()) == "single";
    if (single)
        frames.push_back(
            frame_at(pedal, std::clamp(request.value("travelDeg", 0.0), 0.0, limit), limit, top));
    else
        for (int i = 0; i <= 10; ++i)
            frames.push_back(frame_at(pedal, limit * i / 10, limit, top));
    std::string path;
    for (const auto& f : frames) {
        path += fmt::format("{}{} {}", path.empty() ? "M" : " L",
                            rounded(58 + f["travelDeg"].get<double>() * x_per_deg),
                            rounded(470 + f["footKgf"].get<double>() * y_per_kgf));
    }

    json summary = {{"minPreloadN", 0}};
    if (pedal == "brake") {
        summary["minMeasuredPreloadN"] = 0;
        summary["ptdEndDeg"] = config.value("ptd", false) ? json(3.0) : json(nullptr);
        summary["spacerFirm"] = nullptr;
        summary["spacerOptions"] = json::array(
            {{{"lengthMm", 5}, {"piecesMm", {5}}, {"footKgf", rounded(top * 0.9)}},
             {{"lengthMm", 10}, {"piecesMm", {10}}, {"footKgf", rounded(top * 0.7)}},
             {{"lengthMm", 15}, {"piecesMm", {10, 5}}, {"footKgf", rounded(top * 0.5)}}});
        summary["clearanceGapMm"] = 4.0;
    } else if (pedal == "clutch") {
        summary["peak"] = {{"footKgf", rounded(top * 0.8)}, {"travelDeg", rounded(limit * 0.5)}};
        summary["tieRodCollision"] = false;
    }
    json reach = json::object();
    for (const auto& [name, s] : described["sliders"].items())
        reach[name] = {{"min", s["min"]}, {"max", s["max"]}};

    json out = json::object();
    out["config"] = config;
    out["frames"] = std::move(frames);
    out["staticRender"] = static_render(pedal);
    out["travel"] = {
        {"limitDeg", limit},
        {"footRadiusMm", config.value("faceHeight", 200.0) + 50},
        {"sliderGradient",
         "linear-gradient(90deg, #16a34a 0%, #16a34a 80%, #dc2626 80%, #dc2626 100%)"}};
    out["chart"] = {
        {"safePath", path},
        {"dangerPath", ""},
        {"allPath", path},
        {"scale", {{"x0", 58}, {"xPerDeg", x_per_deg}, {"y0", 470}, {"yPerKgf", y_per_kgf}}},
        {"yMaxKgf", y_max}};
    out["summary"] = std::move(summary);
    if (!single)
        out["sliderReach"] = std::move(reach);
    out["validGeometry"] = true;
    out["reason"] = "";
    if (request.is_object() && request.contains("edit"))
        out["editResult"] = {{"message", "Done."}, {"changed", true}, {"nextPhase", nullptr}};
    return out;
}

json brake_correction(const std::string& model_version, const json& request) {
    json config = settled_config(brake_defaults(), request);
    json foot = json::array();
    // Foot force grows faster than the load cell's: the lever gains with travel.
    for (int i = 0; i <= 16; ++i)
        foot.push_back(rounded(2 + i * 5 * (1.2 + i * 0.02)));
    json out = json::object();
    out["modelVersion"] = model_version;
    out["tableId"] = "fake-brake-" + config.value("springs", std::string("HS"));
    out["config"] = std::move(config);
    out["loadCellKgf"] = {{"start", 0}, {"step", 5}};
    out["reach"] = {{"loadCellMaxKgf", 80}, {"footMaxKgf", foot.back()}};
    out["footKgf"] = std::move(foot);
    out["suggestedRange"] = {{"zeroFootKgf", 3}, {"fullFootKgf", 90}};
    out["rest"] = {{"loadCellKgf", 1.5}, {"footKgf", 2}};
    return out;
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
    const json meta = description(model);
    serve_configurator_route(server, base + "/meta", "GET", section.value("meta", json()),
                             [meta](const json&) { return meta; });
    serve_configurator_route(
        server, base + "/brake/correction", "POST", section.value("correction", json()),
        [model](const json& request) { return brake_correction(model, request); });
    const json solve = section.value("solve", json::object());
    for (const std::string pedal : {"brake", "clutch", "throttle"})
        serve_configurator_route(server, base + "/" + pedal + "/solve", "POST",
                                 solve.value(pedal, json()),
                                 [pedal, described = meta["duziro"][pedal]](const json& request) {
                                     return solve_answer(pedal, described, request);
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
