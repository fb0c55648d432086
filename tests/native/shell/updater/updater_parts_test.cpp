/*
 * Checks the updater's building blocks one at a time, without running a whole update: version
 * order, manifest reading, minisign keys and signatures, archive installation and the restart. The
 * parts report failure by throwing, so many checks pass a lambda to error_of and compare the
 * message word for word; a changed wording breaks them. Tests that need a key or an installed
 * program use the UpdatesTest fixture, the others are plain functions on literals.
 */
#include "deep_json.h"
#include "error_of.h"
#include "update_fixture.h"

#include "core/app_error.h"
#include "shell/updater_install.h"
#include "shell/updater_manifest.h"
#include "shell/updater_signature.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::test_support;

TEST(UpdateVersions, CompareAsDottedNumbersWithPreReleasesFirst)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Parts compare as numbers, so 0.1.10 comes after 0.1.9, and missing parts count as zero, so
    // 1.0 equals 1.0.0. A pre-release comes before its release, a numeric tag before a worded one,
    // and anything after a plus sign is ignored.
    for (auto [a, b, order] : { Case { "0.2.0", "0.1.1", 1 }, Case { "0.1.10", "0.1.9", 1 }, Case { "1.0", "1.0.0", 0 },
             Case { "1.2.0-beta.2", "1.2.0", -1 }, Case { "1.2.0-beta.10", "1.2.0-beta.9", 1 },
             Case { "1.2.0-alpha", "1.2.0-alpha.1", -1 }, Case { "1.2.0-1", "1.2.0-alpha", -1 },
             Case { "1.2.0+build.7", "1.2.0", 0 }, Case { "0.1.1", "0.1.1", 0 } }) {
        // Each pair is compared both ways round, so an order that holds in one direction only is
        // caught.
        EXPECT_EQ(compare_versions(a, b), order) << a << " vs " << b;
        EXPECT_EQ(compare_versions(b, a), -order) << b << " vs " << a;
    }
    // Text that is no version gives an empty optional. That differs from an optional holding 0,
    // which means equal.
    for (const char* bad : { "", "v1.2", "1..2", "1.2-", "one", "1.2.x" })
        EXPECT_FALSE(compare_versions(bad, "1.0")) << bad;
}

TEST(UpdateManifest, OffersOnlyANewerReleaseWithAnEntryForThisPlatform)
{
    auto manifest = manifest_for("0.2.0", "https://u.example/p.zip", "sig");
    auto release = read_update_manifest(core::to_compact_json(manifest), "0.1.1");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "0.2.0");
    EXPECT_EQ(release->package_url, "https://u.example/p.zip");
    EXPECT_EQ(release->signature, "sig");
    EXPECT_EQ(release->raw["pub_date"], "2026-12-01T10:00:00Z");

    // No newer version, or no entry for this platform, means no offer and is not an error. Text of
    // the wrong shape throws, as the checks below expect.
    EXPECT_FALSE(read_update_manifest(core::to_compact_json(manifest), "0.2.0"));
    EXPECT_FALSE(read_update_manifest(R"({"version":"0.2.0"})", "0.1.1"));
    EXPECT_EQ(error_of([] { read_update_manifest("[1]", "0.1.1"); }), "the update manifest is not a JSON object.");
    EXPECT_EQ(error_of([] { read_update_manifest("{", "0.1.1"); }), "the update manifest is not a JSON object.");
    for (std::string shape : { "arrays", "objects" }) {
        // Version 9.0.0 would be newer, so nothing but the platforms value can lead to the
        // refusal. It has to end in the ordinary message and not in a crash of the parser.
        auto deep = R"({"version":"9.0.0","platforms":)" + tovrenic::test_json::deep_json(1'000'000, shape) + "}";
        EXPECT_EQ(error_of([&] { read_update_manifest(deep, "0.1.1"); }), "the update manifest is not a JSON object.");
    }
    EXPECT_EQ(
        error_of([] { read_update_manifest(R"({"version":2})", "0.1.1"); }), "the update manifest names no version.");
    // A newer release whose entry for this platform is incomplete is an error, unlike one that has
    // no entry at all.
    EXPECT_EQ(error_of([] {
        read_update_manifest(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"x"}}})", "0.1.1");
    }),
        "the update manifest's entry for linux-x86_64 lacks its url or signature.");
}

class UpdaterPartsTest : public UpdatesTest { };

TEST_F(UpdaterPartsTest, ReadsMinisignKeysInTheirConfiguredForms)
{
    auto file = read_text(m_key.public_file);
    // A minisign public-key file has a comment line and then the key line. This takes the second
    // one, to show that the bare line and the Base64 of the whole file give the same key.
    auto key_line = file.substr(file.find('\n') + 1);
    auto from_file = parse_minisign_public_key(m_key.configured());
    auto from_line = parse_minisign_public_key(key_line);
    EXPECT_EQ(from_file.key, from_line.key);
    EXPECT_EQ(from_file.key_id, from_line.key_id);
    for (const char* bad : { "", "bm90IGEga2V5", "untrusted comment: x\nnot base64 at all" })
        EXPECT_EQ(error_of([&] { parse_minisign_public_key(bad); }), "the update's public key is not a minisign key.")
            << bad;
}

TEST_F(UpdaterPartsTest, VerifiesPrehashedAndLegacySignatures)
{
    auto path = m_folder / "message.bin";
    write_text(path, "the package bytes");
    auto key = parse_minisign_public_key(m_key.configured());
    auto legacy_path = m_folder / "message.legacy.minisig";
    // -l asks for the older form, which signs the file itself; by default minisign signs a hash of
    // it. The legacy signature is also parsed from its plain text, the other one from Base64, so
    // both ways in are covered.
    run("minisign -S -l -s " + shell_quoted(m_key.secret_file) + " -m " + shell_quoted(path) + " -x "
        + shell_quoted(legacy_path) + " -t 'version:9.9.9' >/dev/null 2>&1");

    auto prehashed = parse_minisign_signature(m_key.sign(path, "version:9.9.9"));
    auto legacy = parse_minisign_signature(read_text(legacy_path));
    EXPECT_TRUE(prehashed.prehashed);
    EXPECT_FALSE(legacy.prehashed);
    EXPECT_EQ(legacy.trusted_comment, "version:9.9.9");
    auto bytes = core::as_bytes("the package bytes");
    // Verification answers by throwing, so these two calls pass by simply returning. The check
    // after them changes one letter of the message and expects the error.
    verify_minisign(key, prehashed, bytes);
    verify_minisign(key, legacy, bytes);
    EXPECT_EQ(error_of([&] { verify_minisign(key, legacy, core::as_bytes("the package byteS")); }),
        "the package's signature doesn't match the package.");
}

TEST(TrustedComment, FieldsAreSeparatedByTabsOrSpaces)
{
    EXPECT_EQ(trusted_comment_field("timestamp:1\tfile:a.zip\tversion:0.2.0", "version"), "0.2.0");
    EXPECT_EQ(trusted_comment_field("version:0.2.0 file:a.zip", "version"), "0.2.0");
    // A field has to begin at the start or after a separator, so "version" is not found inside
    // "oldversion". A field with nothing after its colon counts as absent.
    EXPECT_FALSE(trusted_comment_field("oldversion:0.2.0", "version"));
    EXPECT_FALSE(trusted_comment_field("version:", "version"));
    EXPECT_FALSE(trusted_comment_field("", "version"));
}

TEST_F(UpdaterPartsTest, InstallReplacesTheProgramsFilesAndLeavesNoStagingFolder)
{
    auto archive = make_archive(m_folder / "p.zip",
        { { "tovrenic", "new program", 0100644 }, { "share/", "", 040755 }, { "share/readme.txt", "new readme" },
            { "lib/helper", "helper", 0100755 } });
    install_update_archive(core::as_bytes(archive), m_program);

    EXPECT_EQ(read_text(m_program.executable()), "new program");
    EXPECT_EQ(read_text(m_program.folder / "share" / "readme.txt"), "new readme");
    EXPECT_EQ(read_text(m_program.folder / "lib" / "helper"), "helper");
    struct stat info { };
    ASSERT_EQ(::stat(m_program.executable().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((m_program.folder / "share" / "readme.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    for (const auto& entry : fs::directory_iterator(m_program.folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tovrenic-update-")) << entry.path();
}

TEST_F(UpdaterPartsTest, InstallRefusesUnsafeArchivesAndChangesNothing)
{
    struct Case {
        std::vector<ArchiveEntry> entries;
        std::string reason;
    };
    // The first four cases start with a good program entry, so an install that wrote files while
    // still checking would already have replaced it. From installed/share, the path
    // share/../../escaped.txt leads to escaped.txt in the test's folder, where the loop looks for
    // it.
    std::vector<Case> cases = {
        { { { "tovrenic", "new", 0100755 }, { "../escaped.txt", "x" } },
            "the package holds a file outside the program's folder (../escaped.txt)" },
        { { { "tovrenic", "new", 0100755 }, { "share/../../escaped.txt", "x" } },
            "the package holds a file outside the program's folder (share/../../escaped.txt)" },
        { { { "tovrenic", "new", 0100755 }, { "/tmp/escaped.txt", "x" } },
            "the package holds a file outside the program's folder (/tmp/escaped.txt)" },
        { { { "tovrenic", "new", 0100755 }, { "share/link", "/etc/passwd", 0120777 } },
            "the package holds a link or a special file (share/link)" },
        { { { "share/readme.txt", "new" } }, "the package doesn't contain tovrenic" },
    };
    // The cases share one installed program, so each relies on the one before having left it
    // untouched.
    for (const auto& c : cases) {
        auto archive = make_archive(m_folder / "unsafe.zip", c.entries);
        EXPECT_EQ(error_of([&] { install_update_archive(core::as_bytes(archive), m_program); }), c.reason);
        EXPECT_EQ(read_text(m_program.executable()), "old program");
        EXPECT_EQ(read_text(m_program.folder / "share" / "readme.txt"), "old readme");
        EXPECT_FALSE(fs::exists(m_folder / "escaped.txt"));
        EXPECT_FALSE(fs::exists(m_program.folder / "share" / "link"));
    }
    // Finding the text at position 0 means the message starts with it; what follows may vary.
    EXPECT_EQ(error_of([&] {
        install_update_archive(core::as_bytes("not a zip"), m_program);
    }).rfind("the package is not a zip archive", 0),
        0u);
}

TEST(RestartProgram, StartsTheProgramAfreshWithoutHandingOnDescriptors)
{
    // In this style the child runs the test binary afresh, not just a fork of a process that may
    // have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A successful restart replaces the child process and does not return, so the exit code seen
    // here is the shell's own 7.
    EXPECT_EXIT(restart_program("/bin/sh", { "-c", "exit 7" }), ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            int fd = ::open("/dev/null", O_RDONLY);
            restart_program("/bin/sh", { "-c", "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 3; exit 0" });
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            try {
                // When the program can't be started, control does come back, as an exception. The
                // child prints its message, which the pattern below is matched against, and leaves
                // with 5 to show that the catch was reached.
                restart_program("/nonexistent/tovrenic", {});
            } catch (const core::AppError& error) {
                std::fprintf(stderr, "%s", error.what());
                std::_Exit(5);
            }
        },
        ::testing::ExitedWithCode(5), "Tovrenic was updated but couldn't start again");
}

TEST(RunningProgram, IsThisTestsOwnExecutable)
{
    auto program = running_program();
    // Tied to the name of the test binary, so renaming that target means changing this text.
    EXPECT_EQ(program.executable_name, "tovrenic_shell_updater_tests");
    EXPECT_TRUE(fs::exists(program.executable()));
}
