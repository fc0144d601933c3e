/*
 * Builds the surroundings in which the updater tests run an application against a fake server. The
 * world's constructor writes the start-up files, sets the update state and registers an empty
 * rollout and catalogue, but runs no set-up. A test then adjusts the state and serves its update
 * file and package, calls start(), and drives the application through its commands. Packages are
 * signed with a key pair whose public half is in the application's configuration, so verification
 * runs on real signatures. A restart is only recorded, and the views pushed to the page can be
 * read back in order.
 */
#pragma once
// The application-update tests' world: a fake configurator server over https serving the
// channels' update files, the rollout file, a catalogue signed with the test key and packages
// signed by Debian's minisign with keys made for this test run, and a headless application
// whose background check waits long enough never to run during a test.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_signer.hpp"
#include "fake_server.hpp"
#include "firmware/firmware.hpp"
#include "shell/crypto.hpp"
#include "support/stats_helpers.hpp"
#include "support/test_support.hpp"
#include "update/app_update.hpp"

namespace hvn::test {

namespace fs = std::filesystem;

// Inside single quotes the shell takes every character literally except the quote itself, so each
// quote ends the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Creates the missing parent folders first and replaces earlier contents. Binary mode keeps the
// bytes as given, which matters for packages whose signature covers every byte.
inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Key pairs made by the real minisign for this run, and signatures made with them.
class Minisign {
public:
    // The application is configured with main. A signature made with other is well formed but
    // comes from a key the application doesn't hold.
    enum class Key { main, other };

    // The key pairs are generated on the first call and shared by the whole test program, so
    // signatures made in different tests belong to the same keys.
    static const Minisign& tool() {
        // Destroyed at exit, after every test, so its folder of keys goes with it.
        static const Minisign m;
        return m;
    }

    // The public key file's text.
    std::string public_key_file(Key key) const { return *read_file(pub(key)); }
    // The key as the application's configuration holds it: base64 of the public key file.
    std::string configured_key(Key key) const {
        return crypto::base64_encode(public_key_file(key));
    }
    // The ".minisig" text of `data`.
    std::string sign(const std::string& data, Key key = Key::main, bool legacy = false,
                     const std::string& trusted_comment = "file:package") const {
        // Each call uses the same two file names, so two signings at once would overwrite each
        // other's data. The lock is held until the signature has been read back.
        std::lock_guard lock(mutex_);
        const fs::path file = dir_.path() / "data.bin";
        const fs::path sig = dir_.path() / "data.bin.minisig";
        write_file(file, data);
        // Without this, the signature of an earlier call could be taken for the new one if
        // minisign wrote nothing.
        fs::remove(sig);
        // -S signs, -t sets the trusted comment and -l asks for the legacy format. Input comes
        // from /dev/null so that a prompt can't stop the test run.
        const std::string cmd = "minisign -S -q -s " + shell_quote(sec(key).string()) + " -m " +
                                shell_quote(file.string()) + " -x " + shell_quote(sig.string()) +
                                (legacy ? " -l" : "") + " -t " + shell_quote(trusted_comment) +
                                " </dev/null >/dev/null 2>&1";
        // The value is the shell's wait status, not a plain exit code, but zero still means that
        // minisign ran and succeeded.
        const int rc = std::system(cmd.c_str());
        if (rc != 0)
            throw std::runtime_error("minisign -S failed");
        return *read_file(sig);
    }
    // What an update file carries: the standard base64 of the ".minisig" text.
    std::string update_signature(const std::string& data, Key key = Key::main,
                                 bool legacy = false) const {
        return crypto::base64_encode(sign(data, key, legacy));
    }

private:
    // -W makes keys without a password, so sign() can run unattended. If generating fails, the
    // exception leaves the shared instance unbuilt, and the next call of tool() tries again.
    Minisign() {
        for (Key key : {Key::main, Key::other}) {
            const std::string cmd = "minisign -G -W -f -p " + shell_quote(pub(key).string()) +
                                    " -s " + shell_quote(sec(key).string()) +
                                    " </dev/null >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                throw std::runtime_error("minisign -G failed; is minisign installed?");
        }
    }
    fs::path pub(Key key) const {
        return dir_.path() / (key == Key::main ? "main.pub" : "other.pub");
    }
    fs::path sec(Key key) const {
        return dir_.path() / (key == Key::main ? "main.key" : "other.key");
    }
    TempDir dir_;
    mutable std::mutex mutex_;
};

// Update settings with automatic downloads off and nothing skipped.
inline constexpr const char* no_auto = R"({"autoDownload":false,"skipped":null})";
// These names must equal what updater::platform_key gives for the world's kind, or the application
// finds no installer for itself in the update file.
inline constexpr const char* appimage_key = "linux-x86_64-appimage";
inline constexpr const char* deb_key = "linux-x86_64-deb";

// What has to be settled before the application starts. The defaults describe a 1.2.3 AppImage on
// the stable channel with a key and a server.
struct WorldOptions {
    std::string version = "1.2.3";
    bool with_key = true;
    bool with_server = true;
    // Without a kind the install target is cleared, as for a program that runs from a build
    // folder.
    std::optional<updater::InstallKind> kind = updater::InstallKind::app_image;
    // Nothing exists at this path, so a test that really installs has to put its own target into
    // the state, as the end-to-end test does.
    fs::path install_path = "/nonexistent/HVN.AppImage";
    std::optional<int> rollout_number = 50;
    bool beta = false;
    // When unset, no settings file is written at all, which is a different case from a file with
    // default values.
    std::optional<std::string> settings; // "app-update.json" before start-up
};

// The order of use is to construct, adjust the state and the routes, then call start(). The
// restart hook holds a pointer to this object, so the application must not outlive it.
class UpdateWorld {
public:
    explicit UpdateWorld(WorldOptions o = {}) : options_(std::move(o)) {
        // The server is created first because its address goes into the application's
        // configuration. It exists even when with_server is false; the application just isn't
        // given its address.
        server = std::make_unique<fake::FakeServer>(test_ca().server);
        TestAppOptions a;
        a.config.version = options_.version;
        a.config.server_base = options_.with_server ? base_of(*server) : "";
        a.config.updater_pubkey = options_.with_key
                                      ? Minisign::tool().configured_key(Minisign::Key::main)
                                      : std::string("HVN_UPDATER_PUBKEY_NOT_SET");
        // The fake server's certificate comes from the test authority, which the application has
        // to accept for its https requests to succeed.
        a.config.extra_ca_file = test_ca().ca_certificate.string();
        // Set-up is held back until start(), so that the files, timings and routes are in place
        // before the application reads them.
        a.run_setup = false;
        app = std::make_unique<TestApp>(a);
        app->app().states().manage(std::make_shared<ServiceTimings>(quiet_timings()));
        // Catalogues in these tests are signed with the test key, so its trust settings have to be
        // in place before one is fetched.
        app->app().state<FirmwareState>()->catalogue_trust = fake::test_catalogue_trust();
        auto& st = state();
        st.timings.first_check = std::chrono::hours(24);
        st.timings.check_interval = std::chrono::hours(24);
        if (options_.kind)
            st.platform.target = updater::InstallTarget{*options_.kind, options_.install_path};
        else
            st.platform.target.reset();
        // Records the path and reports success in place of a restart, so the test program keeps
        // running. The lock guards the list in case the hook is called from another thread.
        st.platform.restart = [this](const updater::InstallTarget& t) {
            std::lock_guard lock(mutex_);
            restarts.push_back(t.path);
            return Status{};
        };
        json channels = json::object();
        channels["beta"] = options_.beta;
        channels["rolloutNumber"] = json_or_null(options_.rollout_number);
        channels["lastRollout"] = nullptr;
        write_file(data_dir() / "release-channels.json", channels.dump());
        if (options_.settings)
            write_file(data_dir() / "app-update.json", *options_.settings);
        serve_rollout(R"({"releases":[]})");
        serve_catalogue(json::array());
    }

    ~UpdateWorld() {
        // The server goes first, so a transfer still running ends before the application does.
        if (auto st = app->app().state<AppUpdateState>())
            drop_update_download(*st);
        server.reset();
        // The application is ended here and not left to the members' own destruction, which would
        // destroy mutex_ first while the restart hook could still use it.
        app.reset();
    }

    void start() { setup_app(app->app()); }

    App& a() { return app->app(); }
    AppUpdateState& state() { return *app->app().state<AppUpdateState>(); }
    fs::path data_dir() const { return app->root() / "data"; }
    std::string base() const { return base_of(*server); }
    std::string url(const std::string& path) const { return server->origin() + path; }

    static std::string channel_path(ReleaseChannel c) {
        return std::string(base_path) + "/" + std::string(release_channel_file(c));
    }
    void serve_channel(ReleaseChannel c, const json& file) {
        server->route(channel_path(c), fake::json_body(file.dump()));
    }
    // Takes raw text and a status, for malformed files and server errors that a JSON value can't
    // express.
    void serve_channel_text(ReleaseChannel c, const std::string& text, int status = 200) {
        server->route(channel_path(c), fake::json_body(text, status));
    }
    void serve_rollout(const std::string& text, int status = 200) {
        server->route(std::string(base_path) + "/rollout.json", fake::json_body(text, status));
    }
    // Only the list of application releases varies; the other fields keep the catalogue complete.
    // The text is signed as it was dumped, so the payload must not be changed after this point.
    void serve_catalogue(const json& apps) {
        json p = json::object();
        p["schema"] = 1;
        p["issued"] = "2030-05-01T10:00:00Z";
        p["expires"] = nullptr;
        p["firmware"] = json::array();
        p["withdrawn"] = json::array();
        p["apps"] = apps;
        server->route(std::string(base_path) + "/firmware/catalogue.json",
                      fake::json_body(fake::envelope(p.dump()).dump()));
    }
    void no_catalogue() {
        server->route(std::string(base_path) + "/firmware/catalogue.json",
                      fake::json_body("{}", 404));
    }
    // A package at /packages/<name>, answered with its Content-Length.
    std::string serve_package(const std::string& name, const std::string& bytes,
                              fake::Response r = {}) {
        // A caller may pass a response with other fields already set; the body is always replaced
        // and the content type added.
        r.body = bytes;
        r.headers.push_back({"Content-Type", "application/octet-stream"});
        server->route("/packages/" + name, std::move(r));
        return url("/packages/" + name);
    }

    // An update file naming `platforms` (key, url, signature).
    static json update_file(const std::string& version,
                            const std::vector<std::array<std::string, 3>>& platforms,
                            const std::string& notes = "Notes", const json& history = nullptr) {
        json f = json::object();
        f["version"] = version;
        f["notes"] = notes;
        f["pub_date"] = "2030-05-01T10:00:00Z";
        json p = json::object();
        // The order in each array is key, address, signature. A key given twice keeps its last
        // entry, since the object is filled by assignment.
        for (const auto& [key, url, sig] : platforms) {
            json e = json::object();
            e["signature"] = sig;
            e["url"] = url;
            p[key] = e;
        }
        f["platforms"] = p;
        // The field is left out and not written as null, because the reader treats a null history
        // as unusable and logs a warning.
        if (!history.is_null())
            f["history"] = history;
        return f;
    }
    // An update file for the world's kind with a real signed package behind it.
    json release(const std::string& version, const std::string& bytes,
                 Minisign::Key key = Minisign::Key::main,
                 const std::string& platform = appimage_key, const std::string& notes = "Notes") {
        const std::string name = "HVN-" + version + ".pkg";
        // The signature is made over exactly the bytes served here. Passing Key::other gives an
        // intact package whose signature doesn't match the configured key.
        const std::string url = serve_package(name, bytes);
        return update_file(version,
                           {{platform, url, Minisign::tool().update_signature(bytes, key)}}, notes);
    }
    // An update file without a package behind it.
    static json listed(const std::string& version, const std::string& platform = appimage_key) {
        // Names under .invalid never resolve, so this suits tests that only need a version to be
        // offered and don't download it.
        return update_file(
            version, {{platform, "https://downloads.invalid/HVN-" + version + ".pkg", "c2ln"}});
    }

    Outcome invoke(const std::string& cmd, json args = json::object()) {
        return app->invoke(cmd, std::move(args));
    }
    // Builds the view straight from the state, without going through a command.
    json view() { return build_update_view(a(), state()); }
    json status() { return view()["status"]; }

    // Every pushed view, in order.
    std::vector<json> pushed() {
        std::vector<json> out;
        for (auto& [name, payload] : app->events->events())
            if (name == app_update_event)
                out.push_back(payload);
        return out;
    }
    // Waits until the status has the state `s` and the page has been told.
    bool wait_state(const std::string& s, std::chrono::milliseconds t = std::chrono::seconds(20)) {
        // Both conditions are needed: the state can change before its view is pushed, and a test
        // that reads pushed() right after waiting would then miss the last view. Only the newest
        // view counts, so an earlier visit to the same state doesn't end the wait.
        return wait_until(
            [&] {
                if (status()["state"] != s)
                    return false;
                const auto views = pushed();
                return !views.empty() && views.back()["status"]["state"] == s;
            },
            t);
    }

    // Paths handed to the restart hook, in the order of the calls.
    std::vector<fs::path> restarts;
    std::unique_ptr<fake::FakeServer> server;
    std::unique_ptr<TestApp> app;

private:
    WorldOptions options_;
    std::mutex mutex_;
};

// Reduces views to their state names in order, repeats included, so a test can compare a whole
// sequence.
inline std::vector<std::string> states_of(const std::vector<json>& views) {
    std::vector<std::string> out;
    for (const auto& v : views)
        out.push_back(v["status"]["state"].get<std::string>());
    return out;
}

} // namespace hvn::test
