/*
 * Drives the updater against a local test server and a clock that the tests move by hand, so no
 * case waits for real hours to pass. A test publishes a signed archive, points the server's
 * manifest at it, and then asks for a check or calls `tick()`. The outcome is read from the
 * returned status, the emitted events, the server's request count and the files in the program
 * folder. The order of setup matters: the manifest has to be set before the check, and a restart
 * has a package to install after a check has ended in "ready". The last two tests cover the
 * settings that decide whether updates are on at all, and need no server.
 */
#include "error_of.h"
#include "update_fixture.h"

#include "core/app_error.h"

#include <future>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::test_support;

// Follows one good update from check to "ready" and pins both the returned status and the events
// sent on the way.
TEST_F(UpdatesTest, DownloadsAVerifiedReleaseThroughItsPhasesInProgressSteps)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0", {}, 1'000'000);
    m_server.set_manifest(manifest_for("0.2.0", url, signature));
    auto updates = make_updates();
    // Taken before the check, because the status must carry the clock's value at the time of the
    // check.
    int64_t checked_at = m_now;

    auto status = updates->check_for_update_now();

    EXPECT_EQ(status.phase, "ready");
    EXPECT_EQ(status.version, "0.2.0");
    EXPECT_EQ(status.notes, "  Faster exports.\n");
    EXPECT_EQ(status.date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(status.last_checked_at, checked_at);
    // Progress belongs to the download alone, so it is empty again once the package is ready.
    EXPECT_FALSE(status.progress);
    EXPECT_FALSE(status.error);
    EXPECT_EQ(phases(), (std::vector<std::string> { "checking", "downloading", "ready" }));

    auto all = events();
    std::vector<double> steps;
    for (const auto& event : all) {
        if (event["phase"] == "downloading")
            steps.push_back(event["progress"]);
    }
    // Steps at least 0.02 apart between 0.0 and 1.0 allow at most 1 / 0.02 + 1 = 51 values, which
    // is where the upper bound comes from. The lower bound shows that progress really is reported
    // along the way. It is an ASSERT because `front()` and `back()` below need a non-empty vector.
    ASSERT_GE(steps.size(), 10u);
    EXPECT_LE(steps.size(), 51u);
    EXPECT_EQ(steps.front(), 0.0);
    // The 1e-9 absorbs rounding: two doubles meant to be 0.02 apart may differ by slightly less.
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_GE(steps[i] - steps[i - 1], 0.02 - 1e-9) << i;
    EXPECT_LE(steps.back(), 1.0);
    // The last step may stop short of 1.0, since a remainder smaller than 0.02 gets no step of its
    // own.
    EXPECT_GT(steps.back(), 0.9);
    // Comparing the text rather than parsed values also pins the field names, their order, and
    // that empty fields are sent as null instead of being left out.
    EXPECT_EQ(core::to_compact_json(all.back()),
        R"({"enabled":true,"offReason":null,"currentVersion":"0.1.1","phase":"ready","version":"0.2.0",)"
        R"("notes":"  Faster exports.\n","date":"2026-12-01T10:00:00Z","progress":null,"error":null,"lastCheckedAt":)"
            + std::to_string(checked_at) + "}");
}

// Without a known total there is no fraction to compute, so progress holds at 0.0 instead of
// guessing. The download must still finish and pass through the same phases.
TEST_F(UpdatesTest, WithoutContentLengthProgressStaysAtZeroUntilReady)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip.chunked", "0.2.0", {}, 300'000);
    m_server.set_manifest(manifest_for("0.2.0", url, signature));
    auto updates = make_updates();

    EXPECT_EQ(updates->check_for_update_now().phase, "ready");
    for (const auto& event : events()) {
        if (event["phase"] == "downloading") {
            EXPECT_EQ(event["progress"], 0.0);
        }
    }
    EXPECT_EQ(phases(), (std::vector<std::string> { "checking", "downloading", "ready" }));
}

// Each case breaks one link between manifest, package and signature and expects its own reason.
// The checks cover the package bytes, the signing key, the signature's trusted comment and the
// version named in that comment.
TEST_F(UpdatesTest, RefusesPackagesThatFailTheSignatureCheck)
{
    // A second key pair, so the foreign package has a well-formed signature that the configured
    // key did not make.
    auto other_key = make_signing_key(m_folder / "other-keys");
    auto [url, good_signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    auto [old_url, old_signature] = publish("tovrenic-0.1.0.zip", "0.1.0");
    auto unversioned_path = m_folder / "published" / "unversioned.zip";
    make_archive(unversioned_path, { { "tovrenic", "x", 0100755 } });
    auto unversioned_url = m_server.put_package("unversioned.zip", read_text(unversioned_path));
    // The signature itself is good, but its trusted comment has just a time and a file name, so
    // there is no signed version to compare with the manifest.
    auto unversioned_signature = m_key.sign(unversioned_path, "timestamp:1\tfile:unversioned.zip");
    auto foreign_path = m_folder / "published" / "foreign.zip";
    make_archive(foreign_path, { { "tovrenic", "x", 0100755 } });
    auto foreign_url = m_server.put_package("foreign.zip", read_text(foreign_path));
    auto foreign_signature = other_key.sign(foreign_path, "version:0.2.0");

    auto signature_text = read_text(m_folder / "published" / "tovrenic-0.2.0.zip.minisig");
    auto altered_comment = signature_text;
    // "version:0.2.0" is 13 characters long and so is its replacement. The rest of the signature
    // text stays intact, which leaves the edited comment as the one thing to detect.
    altered_comment.replace(altered_comment.find("version:0.2.0"), 13, "version:0.2.1");
    // One extra byte is enough to make the package differ from what was signed.
    auto tampered_url
        = m_server.put_package("tampered.zip", read_text(m_folder / "published" / "tovrenic-0.2.0.zip") + "x");

    struct Case {
        std::string url;
        std::string signature;
        std::string reason;
    };
    std::vector<Case> cases = {
        { tampered_url, good_signature, "the package's signature doesn't match the package." },
        { foreign_url, foreign_signature, "the package was signed with another key." },
        { url, core::base64_encode(core::as_bytes(altered_comment)),
            "the signature's trusted comment was changed after signing." },
        { old_url, old_signature, "the package is signed as version 0.1.0, not 0.2.0." },
        { unversioned_url, unversioned_signature, "the package's signature names no version." },
        { url, "bm90IGEgc2lnbmF0dXJl", "the package's signature is not a minisign signature." },
        { m_server.base() + "/nowhere.zip", good_signature, "the package's address answered with status 404." },
    };
    for (const auto& c : cases) {
        // The manifest claims 0.2.0 in every case. That is why the correctly signed 0.1.0 package
        // fails: the version in its signature disagrees with the manifest, so an old release can't
        // be passed off as a new one.
        m_server.set_manifest(manifest_for("0.2.0", c.url, c.signature));
        // A fresh updater per case keeps the error state of one case out of the next.
        auto updates = make_updates();
        auto status = updates->check_for_update_now();
        EXPECT_EQ(status.phase, "error") << c.reason;
        EXPECT_EQ(status.error, "Version 0.2.0 couldn't be downloaded or verified: " + c.reason);
        // The version stays in the status after the failure, so the error can be tied to the
        // release it concerns.
        EXPECT_EQ(status.version, "0.2.0");
        EXPECT_FALSE(status.progress);
        // A rejected package must not be left behind as installable.
        EXPECT_EQ(error_of([&] { updates->restart_to_update(); }), "No update is ready yet.");
    }
}

// The signature is genuine, but the manifest sends the download to localhost port 9 instead of the
// test server's address. The check has to end in an error that names that host, with nothing to
// install.
TEST_F(UpdatesTest, APackageOnAnotherHostOfThisComputerIsNotFetched)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    m_server.set_manifest(manifest_for("0.2.0", "http://localhost:9/tovrenic-0.2.0.zip", signature));
    auto updates = make_updates();
    auto status = updates->check_for_update_now();
    EXPECT_EQ(status.phase, "error");
    // Stops the test here if there is no error text, because the next line dereferences it.
    ASSERT_TRUE(status.error);
    EXPECT_NE(status.error->find("did not connect to localhost:9"), std::string::npos) << *status.error;
    EXPECT_EQ(error_of([&] { updates->restart_to_update(); }), "No update is ready yet.");
}

// Calls the facility directly. A check through `Updates` would find 0.1.1 no newer than 0.1.1 and
// answer "up_to_date" before downloading, so this second comparison, made on the signed version,
// would not be reached.
TEST_F(UpdatesTest, AFacilityRefusesASignedPackageNotNewerThanTheRunningOne)
{
    auto [url, signature] = publish("tovrenic-0.1.1.zip", "0.1.1");
    UpdaterFacilityOptions options;
    options.manifest_url = m_server.manifest_url();
    options.public_key = m_key.configured();
    options.current_version = "0.1.1";
    // The test server speaks plain HTTP on this computer, which the facility has to be told to
    // accept.
    options.allow_loopback_http = true;
    UpdaterFacility facility(options);
    UpdateRelease replayed { "0.1.1", std::nullopt, core::Json::object(), url, signature };
    EXPECT_EQ(error_of([&] { facility.download(replayed, {}); }),
        "the signed version 0.1.1 is not newer than the running version 0.1.1.");
}

// Three ways to have nothing to offer: the entry is for another platform, the version equals the
// running 0.1.1, or it is older. None of them is an error, and each counts as a completed check
// with a time.
TEST_F(UpdatesTest, NoNewerReleaseOrNoEntryForThisPlatformIsUpToDate)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    std::vector<core::Json> manifests = {
        manifest_for("0.2.0", url, signature, "windows-x86_64"),
        manifest_for("0.1.1", url, signature),
        manifest_for("0.1.0", url, signature),
    };
    for (const auto& manifest : manifests) {
        m_server.set_manifest(manifest);
        auto updates = make_updates();
        auto status = updates->check_for_update_now();
        EXPECT_EQ(status.phase, "up_to_date") << manifest;
        EXPECT_FALSE(status.version);
        EXPECT_FALSE(status.notes);
        EXPECT_EQ(status.last_checked_at, m_now.load());
    }
}

// Notes made up of white space count as no notes. Other notes keep their white space: the first
// test expects "  Faster exports.\n" with its leading spaces and line break.
TEST_F(UpdatesTest, WhiteSpaceNotesAreNull)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    auto manifest = manifest_for("0.2.0", url, signature);
    manifest["notes"] = " \n\t ";
    m_server.set_manifest(manifest);
    EXPECT_FALSE(make_updates()->check_for_update_now().notes);
}

// Covers a server that answers with an error and a manifest that can't be used. Both messages
// begin with "Couldn't check for updates", unlike failures after a release was found, which name
// its version.
TEST_F(UpdatesTest, AFailedCheckSaysWhy)
{
    m_server.set_manifest(core::Json::object(), 500);
    auto updates = make_updates();
    auto status = updates->check_for_update_now();
    EXPECT_EQ(status.phase, "error");
    EXPECT_EQ(status.error, "Couldn't check for updates: the update server answered with status 500.");
    // A failed check doesn't set the time of the last check; this updater had no earlier success,
    // so the field is empty.
    EXPECT_FALSE(status.last_checked_at);

    m_server.set_manifest(core::Json { { "version", "two" } });
    EXPECT_EQ(make_updates()->check_for_update_now().error,
        "Couldn't check for updates: the update manifest's version \"two\" is not a version number.");
}

// Walks the clock to just before and exactly onto each due time. A check falls due at the boundary
// itself: 19'999 ms gives no request and 20'000 ms gives one.
TEST_F(UpdatesTest, ChecksTwentySecondsAfterStartThenEveryFourHoursOrAfterAnHourOnError)
{
    m_server.set_manifest(manifest_for("0.1.0", "https://unused.example/x.zip", "x"));
    auto updates = make_updates();
    // Sets the clock to an absolute offset rather than moving it on, and returns the total number
    // of requests so far. The offsets count from 1'700'000'000'000, so that must be the clock's
    // value when the updater was made.
    auto tick_at = [&](int64_t offset) {
        m_now = 1'700'000'000'000 + offset;
        updates->tick();
        return m_server.manifest_requests();
    };
    EXPECT_EQ(tick_at(18'000), 0);
    EXPECT_EQ(tick_at(19'999), 0);
    EXPECT_EQ(tick_at(20'000), 1);
    EXPECT_EQ(tick_at(22'000), 1);
    EXPECT_EQ(tick_at(20'000 + Updates::kCheckIntervalMs - 2'000), 1);
    EXPECT_EQ(tick_at(20'000 + Updates::kCheckIntervalMs), 2);

    m_server.set_manifest(core::Json::object(), 503);
    // The previous check ran at 20'000 plus one interval, so this is exactly when the next is due.
    // It meets the 503, after which the shorter retry interval applies, counted from the failure.
    int64_t failed_at = 20'000 + 2 * Updates::kCheckIntervalMs;
    EXPECT_EQ(tick_at(failed_at), 3);
    EXPECT_EQ(updates->status().phase, "error");
    EXPECT_EQ(tick_at(failed_at + Updates::kRetryIntervalMs - 2'000), 3);
    EXPECT_EQ(tick_at(failed_at + Updates::kRetryIntervalMs), 4);
}

// A check by hand at 5 s replaces the first automatic one. At 25 s, past the usual 20 s mark,
// nothing is requested; the next request comes one full interval after the manual check, at 5 s +
// `kCheckIntervalMs`.
TEST_F(UpdatesTest, ARequestedCheckCountsAsTheLastCheck)
{
    m_server.set_manifest(manifest_for("0.1.0", "https://unused.example/x.zip", "x"));
    auto updates = make_updates();
    advance(5'000);
    updates->check_for_update_now();
    EXPECT_EQ(m_server.manifest_requests(), 1);
    advance(20'000);
    updates->tick();
    EXPECT_EQ(m_server.manifest_requests(), 1);
    advance(Updates::kCheckIntervalMs - 20'000);
    updates->tick();
    EXPECT_EQ(m_server.manifest_requests(), 2);
}

// Once a package is ready, neither three elapsed intervals nor a check by hand contacts the server
// or sends an event. The held package remains the answer.
TEST_F(UpdatesTest, NoChecksWhileAPackageIsHeld)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    m_server.set_manifest(manifest_for("0.2.0", url, signature));
    auto updates = make_updates();
    advance(20'000);
    updates->tick();
    ASSERT_EQ(updates->status().phase, "ready");
    auto events_before = events().size();

    for (int i = 1; i <= 3; ++i) {
        advance(Updates::kCheckIntervalMs);
        updates->tick();
    }
    EXPECT_EQ(updates->check_for_update_now().phase, "ready");
    EXPECT_EQ(m_server.manifest_requests(), 1);
    EXPECT_EQ(events().size(), events_before);
}

// A check made while another is downloading returns at once with the phase in progress. It neither
// waits for the first nor starts a second, so the manifest is fetched once.
TEST_F(UpdatesTest, ASecondCheckDuringADownloadAnswersTheCurrentStatus)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    m_server.set_manifest(manifest_for("0.2.0", url, signature));
    auto updates = make_updates();
    // Held before the check starts, so the download can't finish before the second call is made.
    m_server.hold_packages(true);
    auto first = std::async(std::launch::async, [&] { return updates->check_for_update_now(); });
    // The first check runs on its own thread and passes through "checking" first, so the test
    // waits until the download has begun.
    while (updates->status().phase != "downloading")
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    EXPECT_EQ(updates->check_for_update_now().phase, "downloading");
    // The packages must be let go before `first.get()`, which would otherwise wait for a download
    // that can't complete.
    m_server.hold_packages(false);
    EXPECT_EQ(first.get().phase, "ready");
    EXPECT_EQ(m_server.manifest_requests(), 1);
}

// With nothing running, the request installs and restarts within the same call. Both files of the
// package must have replaced the old ones.
TEST_F(UpdatesTest, ARestartWhileIdleInstallsAndRestarts)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    m_server.set_manifest(manifest_for("0.2.0", url, signature));
    auto updates = make_updates();
    updates->check_for_update_now();

    auto status = updates->restart_to_update();
    EXPECT_EQ(status.phase, "installing");
    EXPECT_EQ(m_restarts, 1);
    EXPECT_EQ(read_text(m_program.executable()), "new program 0.2.0");
    EXPECT_EQ(read_text(m_program.folder / "share" / "readme.txt"), "new readme");
    EXPECT_EQ(phases().back(), "installing");
    // The package is used up by the install, so a second request finds nothing ready.
    EXPECT_EQ(error_of([&] { updates->restart_to_update(); }), "No update is ready yet.");
}

// The install succeeds and the restart after it fails. The message is passed on unchanged, without
// an install error's prefix, and the new program stays in place instead of being rolled back.
TEST_F(UpdatesTest, ARestartThatFailsAfterTheInstallIsShownAsTheError)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    m_server.set_manifest(manifest_for("0.2.0", url, signature));
    auto updates = make_updates();
    updates->check_for_update_now();
    m_failed_restart = "Tovrenic was updated but couldn't start again (No such file or directory). Open it again to "
                       "use the new version.";

    EXPECT_EQ(error_of([&] { updates->restart_to_update(); }), *m_failed_restart);
    EXPECT_EQ(updates->status().phase, "error");
    EXPECT_EQ(updates->status().error, *m_failed_restart);
    EXPECT_EQ(read_text(m_program.executable()), "new program 0.2.0");
}

// A busy app postpones both the install and the restart. The wait counts from the first tick that
// finds the app idle, and any busy tick starts it over.
TEST_F(UpdatesTest, ARestartWhileBusyIsHeldUntilFiveSecondsOfIdleness)
{
    auto [url, signature] = publish("tovrenic-0.2.0.zip", "0.2.0");
    m_server.set_manifest(manifest_for("0.2.0", url, signature));
    auto updates = make_updates();
    updates->check_for_update_now();

    m_busy = true;
    EXPECT_EQ(updates->restart_to_update().phase, "restart_held");
    EXPECT_EQ(events().back()["phase"], "restart_held");
    // Asking again while held is harmless and gives the same answer.
    EXPECT_EQ(updates->restart_to_update().phase, "restart_held");
    auto tick_after = [&](int64_t ms) {
        advance(ms);
        updates->tick();
        return m_restarts.load();
    };
    EXPECT_EQ(tick_after(2'000), 0);
    // A whole check interval passes while the restart is held, yet no check is made; the request
    // count at the end confirms it.
    EXPECT_EQ(tick_after(Updates::kCheckIntervalMs), 0);

    m_busy = false;
    EXPECT_EQ(tick_after(2'000), 0); // idle from here
    EXPECT_EQ(tick_after(2'000), 0);
    // 4 s have passed since the first idle tick, one short of the 5 s needed.
    EXPECT_EQ(tick_after(2'000), 0);
    m_busy = true; // a new recording resets the wait
    EXPECT_EQ(tick_after(500), 0);
    m_busy = false;
    EXPECT_EQ(tick_after(1'500), 0); // idle again from here
    EXPECT_EQ(tick_after(2'000), 0);
    EXPECT_EQ(tick_after(2'000), 0);
    // 4 s into the second idle stretch the files are still the old ones, so the install waits as
    // well. The next tick adds 1'000 ms, reaches 5 s, and does both.
    EXPECT_EQ(read_text(m_program.executable()), "old program");
    EXPECT_EQ(tick_after(1'000), 1);
    EXPECT_EQ(read_text(m_program.executable()), "new program 0.2.0");
    EXPECT_EQ(m_server.manifest_requests(), 1);
}

// The archive is correctly signed but lacks the program, so the check reports "ready" and the
// fault appears at install time. The readme it does contain must not be copied either: a failed
// install leaves the old folder as it was.
TEST_F(UpdatesTest, AFailedInstallSaysSoAndKeepsTheOldProgram)
{
    auto [url, signature] = publish("broken-0.2.0.zip", "0.2.0", { { "share/readme.txt", "new readme" } });
    m_server.set_manifest(manifest_for("0.2.0", url, signature));
    auto updates = make_updates();
    updates->check_for_update_now();

    auto expected = "The update couldn't be installed: the package doesn't contain tovrenic. Download the latest "
                    "Tovrenic to update.";
    EXPECT_EQ(error_of([&] { updates->restart_to_update(); }), expected);
    auto status = updates->status();
    EXPECT_EQ(status.phase, "error");
    EXPECT_EQ(status.error, expected);
    EXPECT_EQ(m_restarts, 0);
    EXPECT_EQ(read_text(m_program.executable()), "old program");
    EXPECT_EQ(read_text(m_program.folder / "share" / "readme.txt"), "old readme");
    EXPECT_EQ(error_of([&] { updates->restart_to_update(); }), "No update is ready yet.");

    // A failed install drops the package but doesn't stop later checks. One interval on, the same
    // release is fetched again and is ready once more.
    advance(Updates::kCheckIntervalMs);
    updates->tick();
    EXPECT_EQ(m_server.manifest_requests(), 2);
    EXPECT_EQ(updates->status().phase, "ready");
}

// The clock is put at the first due time before the loop starts, so an early turn of the loop
// makes the check. The clock then stands still, and the many later turns find nothing due.
TEST_F(UpdatesTest, TheLoopThreadChecksOnItsOwn)
{
    m_server.set_manifest(manifest_for("0.1.0", "https://unused.example/x.zip", "x"));
    auto updates = make_updates();
    advance(Updates::kFirstCheckDelayMs);
    updates->start_update_loop(std::chrono::milliseconds(5));
    // Real time is needed here because another thread does the work: up to 2000 waits of 5 ms,
    // about 10 s, before the expectation below fails.
    for (int i = 0; i < 2000 && updates->status().phase != "up_to_date"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(updates->status().phase, "up_to_date");
    // The updater is destroyed before the count is read, so the number covers its whole life.
    updates.reset();
    EXPECT_EQ(m_server.manifest_requests(), 1);
}

// Updates need an https address, a non-blank key and a release build. Surrounding white space is
// removed from address and key, including the UTF-8 no-break space (c2 a0) and ideographic space
// (e3 80 80).
TEST(UpdaterSettings, AreOnOnlyWithAnHttpsAddressAndAKey)
{
    const std::string key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk=";
    struct Case {
        std::string address;
        std::string key;
        BuildKind build;
        std::optional<std::string> endpoint;
        std::optional<std::string> off_reason;
    };
    std::vector<Case> cases = {
        { "https://updates.example.com/desktop/latest.json", key, BuildKind::Release,
            "https://updates.example.com/desktop/latest.json", std::nullopt },
        { " \xc2\xa0https://updates.example.com/desktop/latest.json\n", " " + key + "\xe3\x80\x80", BuildKind::Release,
            "https://updates.example.com/desktop/latest.json", std::nullopt },
        { "http://updates.example.com/desktop/latest.json", key, BuildKind::Release, std::nullopt, "not_configured" },
        { "http://127.0.0.1:8080/desktop/latest.json", key, BuildKind::Release, std::nullopt, "not_configured" },
        { "https://updates.example.com/desktop/latest.json", " \t", BuildKind::Release, std::nullopt,
            "not_configured" },
        { "", key, BuildKind::Release, std::nullopt, "not_configured" },
        { "updates.example.com/desktop/latest.json", key, BuildKind::Release, std::nullopt, "not_configured" },
        { "https://updates.example.com/desktop/latest.json", key, BuildKind::Development, std::nullopt, "debug_build" },
    };
    for (const auto& c : cases) {
        auto settings = updater_settings(c.address, c.key, c.build);
        EXPECT_EQ(settings.endpoint, c.endpoint) << c.address;
        EXPECT_EQ(settings.off_reason, c.off_reason) << c.address;
        EXPECT_FALSE(settings.allow_loopback_http);
        if (settings.enabled()) {
            EXPECT_EQ(settings.public_key, key);
        }
    }
}

// With updates off, a check fails with the message for its reason, while the loop and `tick()` do
// nothing. The address is unusable in both cases, so the development case also shows that the
// build kind is judged before the address.
TEST(UpdaterSettings, OffUpdatesAnswerTheirReasonAndStayIdle)
{
    struct Case {
        BuildKind build;
        const char* reason;
        const char* message;
    };
    for (auto [build, reason, message] :
        { Case { BuildKind::Release, "not_configured", "Updates aren't set up for this build." },
            Case { BuildKind::Development, "debug_build", "Development builds don't update themselves." } }) {
        // Declared before the updater, and so destroyed after it, because the hook holds a
        // reference to it.
        int sent = 0;
        UpdatesHooks hooks;
        hooks.emit_to_all = [&](const std::string&, const core::Json&) { ++sent; };
        Updates updates(updater_settings("http://updates.example.com/latest.json", "key", build), "0.1.1", hooks);
        EXPECT_EQ(core::to_compact_json(update_status(updates)),
            std::string(R"({"enabled":false,"offReason":")") + reason
                + R"(","currentVersion":"0.1.1","phase":"idle","version":null,"notes":null,"date":null,"progress":null,"error":null,"lastCheckedAt":null})");
        EXPECT_EQ(error_of([&] { check_for_update(updates); }), message);
        EXPECT_EQ(error_of([&] { restart_to_update(updates); }), "No update is ready yet.");
        updates.start_update_loop(std::chrono::milliseconds(1));
        updates.tick();
        EXPECT_EQ(updates.status().phase, "idle");
        EXPECT_EQ(sent, 0);
    }
}
