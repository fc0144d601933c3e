#include "configurator_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace hvn::fake::configurator {

namespace {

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
// The springs drawn are the ones the configuration fits.
json moving_render(const std::string& pedal, const json& config, double travel) {
    const json arm = turn(travel);
    const json spring = turn(travel * 0.35, 40, 8);
    const std::string springs = config.value("springs", std::string("HS"));
    const bool firm = config.value("spring", std::string("standard")) == "firm";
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
                 {{"firstSpringIsHard", springs != "SS"},
                  {"secondSpringIsHard", springs == "HH"},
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
             {{"lightVisible", !firm},
              {"darkVisible", firm},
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

// A brake build as far as the fake's answers need it.
struct Brake {
    double rest_load; // load-cell kg at rest: what the springs' preload puts on the sensor
    double gain;      // foot kgf per load-cell kg, before the lever gains with travel
    double end_load;  // load-cell kg at the end of the travel
    double firm_load; // from here on the spacers carry the springs' force
};

constexpr double rest_load_per_newton = 0.03; // a preload of 50 N rests at 1.5 kg
constexpr double table_step_kg = 5;

// Where a stack of spacers of this length bottoms out: the longer, the earlier.
double firm_load_of(double end_load, double spacers) {
    return spacers > 0 ? end_load * std::max(0.2, 1 - spacers / 25)
                       : std::numeric_limits<double>::infinity();
}

Brake brake_of(const json& config) {
    Brake b{};
    b.rest_load = std::max(0.0, config.value("preload", 50.0)) * rest_load_per_newton;
    // A longer bell-crank arm and a shorter tie-rod give the foot more leverage over the sensor;
    // without the tie-rod the bell crank is free and leverage and rod do nothing.
    const double lever = config.value("tieRodFitted", true)
                             ? config.value("BJ", 40.0) / 40 *
                                   std::sqrt(100 / std::max(1.0, config.value("rod", 100.0)))
                             : 1;
    const std::string springs = config.value("springs", std::string("HS"));
    const double stiffness = springs == "HH" ? 0.9 : springs == "SS" ? 1.1 : 1.0;
    const double face = config.value("faceHeight", 200.0) / 200;
    b.gain = std::max(0.1, lever * stiffness * face * (config.value("ptd", true) ? 1.0 : 1.05));
    b.end_load = std::max(table_step_kg, 80 * config.value("endStop", 20.0) / 20);
    b.firm_load = firm_load_of(b.end_load, std::max(0.0, config.value("spacerMm", 0.0)));
    return b;
}

// The foot force at a load-cell force: the lever gains with travel until the spacers turn the
// pedal firm, after which the foot force rises more slowly with the sensor's.
double foot_at(const Brake& b, double load) {
    const double free = std::min(load, b.firm_load);
    double foot = 0.5 + b.gain * free * (1 + free / 320);
    if (load > b.firm_load)
        foot += b.gain * 0.6 * (load - b.firm_load);
    return foot;
}

// The correction's table starts at the rest load, so its rest foot force is its first point.
json foot_table(const Brake& b) {
    const int points = std::max(
        2, static_cast<int>(std::ceil((b.end_load - b.rest_load) / table_step_kg - 1e-9)) + 1);
    json out = json::array();
    for (int i = 0; i < points; ++i)
        out.push_back(rounded(foot_at(b, b.rest_load + i * table_step_kg)));
    return out;
}

// FNV-1a of a text, as eight hex digits.
std::string fnv_hex(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return fmt::format("{:08x}", h);
}

// The fields that make a brake's build; a correction is the same exactly for the same build.
constexpr const char* build_fields[] = {
    "BJ", "rod", "springs", "ptd", "tieRodFitted", "preload", "endStop", "faceHeight", "spacerMm"};

// A correction's configuration as this server answers it: without spacers it leaves spacerMm
// out. (A solve answers the whole configuration it settled.)
json answered(json config) {
    if (config.contains("spacerMm") && config["spacerMm"].is_number() &&
        config["spacerMm"].get<double>() == 0)
        config.erase("spacerMm");
    return config;
}

json brake_defaults() {
    return {{"BJ", 40},         {"rod", 100},    {"faceHeight", 200},    {"faceTilt", 0},
            {"overallTilt", 0}, {"preload", 50}, {"maxFoot", 80},        {"endStop", 20},
            {"springs", "HS"},  {"ptd", true},   {"tieRodFitted", true}, {"spacerMm", 0}};
}

// One position of a sweep: the foot force rises from the pedal's rest foot force to `top` at the
// end of the travel, the spring's force from its preload.
json frame_at(const std::string& pedal, const json& config, double travel, double limit,
              double rest_foot, double top) {
    const double foot = rounded(rest_foot + (top - rest_foot) * std::pow(travel / limit, 1.5));
    json flags = pedal == "brake" ? json{{"validGeometry", true},
                                         {"clearanceSafe", true},
                                         {"atMechanicalLimit", travel >= limit},
                                         {"springSafe", true},
                                         {"loadCellSafe", true}}
                                  : json{{"springOverload", false}};
    const double preload = config.value("preload", 0.0);
    json frame = {{"travelDeg", rounded(travel)},
                  {"footKgf", foot},
                  {"springForceN", rounded(preload + (foot - rest_foot) * 9.81 * 0.6)}};
    if (pedal != "brake")
        frame["compressionMm"] = rounded(travel * 1.2);
    frame["flags"] = std::move(flags);
    frame["render"] = moving_render(pedal, config, travel);
    return frame;
}

// The travel at which a sweep reaches a foot force (the inverse of frame_at's rise).
double travel_at(double foot, double limit, double rest_foot, double top) {
    if (top <= rest_foot)
        return 0;
    return limit * std::pow(std::clamp((foot - rest_foot) / (top - rest_foot), 0.0, 1.0), 2.0 / 3);
}

} // namespace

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

json solve_answer(const std::string& pedal, const json& described, const json& request) {
    const json config = settled_config(described["defaults"], request);
    const double limit = config.value("endStop", 20.0);
    const json& ticks = described["chart"]["yTicksKgf"];
    const double y_max = ticks.back().get<double>();
    // A brake sweep runs between the rest and the end of its correction's table; the others
    // from 1 kgf to three quarters of their chart.
    double rest_foot = 1;
    double top = y_max * 0.75;
    if (pedal == "brake") {
        const Brake b = brake_of(config);
        const json table = foot_table(b);
        rest_foot = table.front().get<double>();
        top = table.back().get<double>();
    }
    // The page's chart box: travel from x 58 to 600, force from y 470 (0) up to 22 (y_max).
    const double x_per_deg = 542.0 / described["chart"]["xMaxDeg"].get<double>();
    const double y_per_kgf = -448.0 / y_max;

    json frames = json::array();
    const bool single = request.is_object() && request.value("frames", std::string()) == "single";
    if (single)
        frames.push_back(frame_at(pedal, config,
                                  std::clamp(request.value("travelDeg", 0.0), 0.0, limit), limit,
                                  rest_foot, top));
    else
        for (int i = 0; i <= 10; ++i)
            frames.push_back(frame_at(pedal, config, limit * i / 10, limit, rest_foot, top));
    std::string path;
    for (const auto& f : frames) {
        path += fmt::format("{}{} {}", path.empty() ? "M" : " L",
                            rounded(58 + f["travelDeg"].get<double>() * x_per_deg),
                            rounded(470 + f["footKgf"].get<double>() * y_per_kgf));
    }

    // minMeasuredPreloadN is optional: this server leaves it out.
    json summary = {{"minPreloadN", 0}};
    if (pedal == "brake") {
        summary["ptdEndDeg"] = config.value("ptd", false) ? json(3.0) : json(nullptr);
        // Each stack of the kit turns the pedal firm at the foot force its correction has where
        // the stack bottoms out; the fitted one says so.
        const Brake b = brake_of(config);
        json options = json::array();
        json firm = nullptr;
        for (const auto& [length, pieces] :
             {std::pair{5, json{5}}, std::pair{10, json{10}}, std::pair{15, json{10, 5}}}) {
            const double foot = rounded(foot_at(b, firm_load_of(b.end_load, length)));
            options.push_back({{"lengthMm", length}, {"piecesMm", pieces}, {"footKgf", foot}});
            if (config.value("spacerMm", 0.0) == length)
                firm = {{"travelDeg", rounded(travel_at(foot, limit, rest_foot, top))},
                        {"footKgf", foot}};
        }
        summary["spacerFirm"] = std::move(firm);
        summary["spacerOptions"] = std::move(options);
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
    const json config = settled_config(brake_defaults(), request);
    const Brake b = brake_of(config);
    json foot = foot_table(b);
    json build = json::array();
    for (const char* field : build_fields)
        build.push_back(config[field]);
    json out = json::object();
    out["modelVersion"] = model_version;
    out["tableId"] = "fake-brake-" + fnv_hex(build.dump());
    out["config"] = answered(config);
    out["loadCellKgf"] = {{"start", b.rest_load}, {"step", table_step_kg}};
    const double end_load = b.rest_load + static_cast<double>(foot.size() - 1) * table_step_kg;
    out["reach"] = {{"loadCellMaxKgf", end_load}, {"footMaxKgf", foot.back()}};
    out["suggestedRange"] = {{"zeroFootKgf", rounded(foot.front().get<double>() + 1)},
                             {"fullFootKgf", std::min(90.0, foot.back().get<double>())}};
    out["rest"] = {{"loadCellKgf", b.rest_load}, {"footKgf", foot.front()}};
    out["footKgf"] = std::move(foot);
    return out;
}

} // namespace hvn::fake::configurator
