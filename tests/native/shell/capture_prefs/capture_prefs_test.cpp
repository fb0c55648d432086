/*
 * Checks the store for capture settings, chosen areas and bar positions: its file format, the
 * limits on what it accepts, and when it writes. Page updates and confirmed areas are written at
 * once, while bar positions wait for a delay that each test can choose. Tests compare the store's
 * snapshot with the file on disk, and delete the file to prove that no later write follows.
 * Failing writes are provoked by a plain file that sits where the settings folder belongs.
 */
#include "app_fixture.h"

#include "shell/capture_prefs.h"

#include <chrono>
#include <thread>

using namespace tovrenic;
using namespace tovrenic::shell;
using namespace tovrenic::shell::testing;
using namespace std::chrono_literals;

namespace {

fs::path fixture(const std::string& name)
{
    return fs::path(TOVRENIC_SOURCE_DIR) / "tests" / "support" / "fixtures" / "capture-prefs" / name;
}

// The counterpart of golden.json: a change to either needs the same change in the other. Display
// ids are text keys, so "10" sorts before "9". One area leaves out its pixel size and the other
// has it, so both forms are covered.
CapturePrefs golden_prefs()
{
    CapturePrefs prefs;
    prefs.storage["tovrenic-recorder-bar"] = R"({"source":"area"})";
    prefs.storage["tovrenic-last-view"] = "screenshot";
    prefs.areas["9"] = { 9, 100, 50, 300.25, 200, std::nullopt, std::nullopt };
    prefs.areas["10"] = { 10, 12.5, 0, 640, 480, 1280, 960 };
    prefs.last_area_display = 9;
    prefs.bar_positions["9"] = { 300, 500 };
    prefs.bar_positions["10"] = { 960, 990 };
    return prefs;
}

// Waits up to two seconds for the condition.
bool eventually(const std::function<bool()>& condition)
{
    // At most 200 waits of 10 ms, then one last look, so a condition that becomes true during the
    // final wait still counts.
    for (int i = 0; i < 200 && !condition(); ++i)
        std::this_thread::sleep_for(10ms);
    return condition();
}

class CapturePrefsFile : public AppTest {
protected:
    // The delay is how long a remembered bar position waits before it is written.
    std::shared_ptr<CapturePrefsStore> load(std::chrono::milliseconds delay = 100ms)
    {
        return CapturePrefsStore::load(settings(), delay);
    }
    fs::path file() const { return settings() / "capture-prefs.json"; }

    // A key with no value asks for that setting to be removed.
    static CapturePrefsPatch storage_patch(std::map<std::string, std::optional<std::string>> storage)
    {
        CapturePrefsPatch patch;
        patch.storage = std::move(storage);
        return patch;
    }
};

TEST_F(CapturePrefsFile, WritesTheGoldenFileWithTenBeforeNine)
{
    EXPECT_EQ(write_capture_prefs(golden_prefs()), read_text(fixture("golden.json")));
    EXPECT_EQ(write_capture_prefs(CapturePrefs {}), read_text(fixture("empty.json")));
    // Reading the file back must give equal preferences, so writing and reading are checked
    // against each other.
    EXPECT_EQ(read_capture_prefs(read_text(fixture("golden.json"))), golden_prefs());
}

TEST_F(CapturePrefsFile, IgnoresAnInvalidFileAsAWhole)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // Unknown fields are ignored and a repeated storage key is accepted, but one wrong part
    // refuses the whole text: null for an object, a repeated top-level field, text after the end,
    // a missing height, a fraction in pixelWidth. A display id must fit in 32 unsigned bits, so -1
    // and 4294967296 are both out of range.
    const Case cases[] = {
        { R"({"other":1,"storage":{"tovrenic-a":"x"}})", true },
        { R"({"areas":{"1":{"displayId":1,"x":0,"y":0,"width":20,"height":20,"note":true}}})", true },
        { R"({"storage":{"tovrenic-a":"x","tovrenic-a":"y"}})", true },
        { R"(  {}  )", true },
        { R"({"storage":null})", false },
        { R"({"storage":{}} x)", false },
        { R"({"storage":{},"storage":{}})", false },
        { R"({"storage":{"tovrenic-a":null}})", false },
        { R"({"areas":{"1":{"displayId":1,"x":0,"y":0,"width":20}}})", false },
        { R"({"lastAreaDisplay":-1})", false },
        { R"({"lastAreaDisplay":4294967296})", false },
        { R"({"areas":{"1":{"displayId":1,"x":0,"y":0,"width":20,"height":20,"pixelWidth":1.5}}})", false },
        { R"({"barPositions":{"1":{"x":3}}})", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_capture_prefs(c.text).has_value(), c.valid) << c.text;
    // Of two equal storage keys the later value wins.
    EXPECT_EQ(read_capture_prefs(R"({"storage":{"tovrenic-a":"x","tovrenic-a":"y"}})")->storage.at("tovrenic-a"), "y");

    write_text(file(), R"({"storage":{"tovrenic-a":"x"}} trailing)");
    auto store = load();
    // Loading an invalid file starts with empty preferences that count as unsaved, and leaves the
    // file as it was.
    EXPECT_FALSE(store->saved());
    EXPECT_TRUE(store->snapshot().storage.empty());
    EXPECT_EQ(read_text(file()), R"({"storage":{"tovrenic-a":"x"}} trailing)");
}

TEST_F(CapturePrefsFile, AppliesTheStorageRules)
{
    auto store = load();
    // 9 characters of prefix and 72 letters make 81. Each letter is allowed, so only the length
    // can be the reason for the refusal.
    std::string key81 = "tovrenic-" + std::string(72, 'k');
    struct Case {
        std::string key;
        std::optional<std::string> value;
        std::string error;
    };
    // Keys need the full prefix with its hyphen, and after it letters, digits, underscores and
    // hyphens pass, while a dot or a non-ASCII letter does not. A value may have 32768 bytes but
    // not 32769. Removing a key that was never stored is no error.
    const Case cases[] = {
        { "tovrenic-", "nine bytes", "" },
        { "tovrenic", "x", "tovrenic is not a capture setting" },
        { key81, "x", key81 + " is not a capture setting" },
        { "tovrenic-caf\xc3\xa9", "x", "tovrenic-caf\xc3\xa9 is not a capture setting" },
        { "tovrenic-a.b", "x", "tovrenic-a.b is not a capture setting" },
        { "tovrenic-Mixed_9-ok", "x", "" },
        { "tovrenic-big", std::string(32768, 'v'), "" },
        { "tovrenic-bigger", std::string(32769, 'v'), "tovrenic-bigger is too large" },
        { "tovrenic-never-stored", std::nullopt, "" },
    };
    for (const auto& c : cases) {
        auto text = error_of([&] { store->apply_patch(storage_patch({ { c.key, c.value } })); });
        EXPECT_EQ(text, c.error.empty() ? "" : c.error) << c.key;
    }
    // The bare prefix, the mixed key and the big value are stored; the refused keys and the
    // removal leave nothing behind.
    EXPECT_EQ(store->snapshot().storage.size(), 3u);
    EXPECT_TRUE(store->saved());
}

// The limit counts settings after the patch. With 64 stored, a new key is refused but changing k7
// is fine; removing k8 leaves 63, and the new key then brings the count back to 64.
TEST_F(CapturePrefsFile, HoldsAtMostSixtyFourSettings)
{
    auto store = load();
    std::map<std::string, std::optional<std::string>> many;
    for (int i = 0; i < 64; ++i)
        many["tovrenic-k" + std::to_string(i)] = "v";
    store->apply_patch(storage_patch(many));
    EXPECT_EQ(error_of([&] {
        store->apply_patch(storage_patch({ { "tovrenic-new", "v" } }));
    }),
        "Too many capture settings");
    EXPECT_EQ(error_of([&] { store->apply_patch(storage_patch({ { "tovrenic-k7", "changed" } })); }), "");
    EXPECT_EQ(error_of([&] { store->apply_patch(storage_patch({ { "tovrenic-k8", std::nullopt } })); }), "");
    EXPECT_EQ(error_of([&] { store->apply_patch(storage_patch({ { "tovrenic-new", "v" } })); }), "");
    EXPECT_EQ(store->snapshot().storage.size(), 64u);
}

TEST_F(CapturePrefsFile, ARefusedPatchChangesNothing)
{
    auto store = load();
    store->apply_patch(storage_patch({ { "tovrenic-a", "before" } }));
    auto written = read_text(file());
    auto counted = store->change_count();
    // The bad key sorts after two good ones and comes with a valid area, so a store that applied
    // entries while still checking would be caught by the comparisons below.
    CapturePrefsPatch patch
        = storage_patch({ { "tovrenic-a", "after" }, { "tovrenic-b", "ok" }, { "tovrenic-c!", "bad" } });
    patch.area = AreaSelection { 1, 0, 0, 100, 100, std::nullopt, std::nullopt };
    EXPECT_EQ(error_of([&] { store->apply_patch(patch); }), "tovrenic-c! is not a capture setting");
    auto prefs = store->snapshot();
    EXPECT_EQ(prefs.storage, (std::map<std::string, std::string> { { "tovrenic-a", "before" } }));
    EXPECT_FALSE(prefs.last_area_display);
    EXPECT_EQ(store->change_count(), counted);
    EXPECT_EQ(read_text(file()), written);
}

TEST_F(CapturePrefsFile, RemembersAreasOfAtLeastSixteenBySixteen)
{
    auto store = load();
    CapturePrefsPatch small;
    // A width of 15.9 is just under the limit: the area is dropped silently, without an error. The
    // next one, at exactly 16, is kept.
    small.area = AreaSelection { 2, 0, 0, 15.9, 100, std::nullopt, std::nullopt };
    store->apply_patch(small);
    EXPECT_FALSE(store->snapshot().last_area_display);
    EXPECT_TRUE(store->snapshot().areas.empty());
    CapturePrefsPatch square;
    square.area = AreaSelection { 2, 4, 5, 16, 16, 32, 32 };
    store->apply_patch(square);
    EXPECT_EQ(store->snapshot().last_area_display, 2u);
    EXPECT_EQ(store->snapshot().areas.at("2"), *square.area);
}

TEST_F(CapturePrefsFile, AnEmptyPatchWritesTheFileAndReportsItSaved)
{
    auto store = load();
    EXPECT_FALSE(store->saved());
    // Even a patch without changes writes the file, which is how a store that began without one
    // becomes saved.
    auto reply = update_capture_prefs(*store, {});
    EXPECT_EQ(core::to_compact_json(reply), R"({"storage":{},"saved":true})");
    EXPECT_EQ(read_text(file()), read_text(fixture("empty.json")));
    EXPECT_TRUE(load()->saved());
}

TEST_F(CapturePrefsFile, AFailedWriteIsTheCommandsErrorAndKeepsTheChange)
{
    // The settings folder's path is now a file, so nothing can be created below it.
    write_text(settings(), "a file where the folder should be");
    auto store = load();
    auto text = error_of([&] { store->apply_patch(storage_patch({ { "tovrenic-a", "kept" } })); });
    EXPECT_TRUE(text.starts_with("File error: ")) << text;
    // Unlike a refused patch, a patch that passes the checks is applied in memory before the
    // write, and a failed write does not undo it.
    EXPECT_EQ(store->snapshot().storage.at("tovrenic-a"), "kept");
    EXPECT_FALSE(store->saved());
}

TEST_F(CapturePrefsFile, ADragIsWrittenOnceWithItsLastPosition)
{
    auto store = load(300ms);
    // Ten positions, x from 100 to 109, each differ from the one before and so report a change.
    // Repeating 109 afterwards does not.
    for (double x = 100; x < 110; ++x)
        EXPECT_TRUE(store->remember_bar_position(7, { x, 500 }));
    EXPECT_FALSE(store->remember_bar_position(7, { 109, 500 }));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(store->saved());
    ASSERT_TRUE(eventually([&] { return store->saved(); }));
    EXPECT_EQ(read_capture_prefs(read_text(file()))->bar_positions.at("7"), (BarPosition { 109, 500 }));
    EXPECT_TRUE(store->saved());
    // With the file gone, waiting longer than the 300 ms delay shows that the ten moves led to a
    // single write.
    fs::remove(file());
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CapturePrefsFile, APageUpdateCancelsAPendingBarSave)
{
    auto store = load(200ms);
    store->remember_bar_position(3, { 40, 60 });
    store->apply_patch(storage_patch({ { "tovrenic-a", "x" } }));
    // The update writes the complete preferences, including the position that was still waiting,
    // so the delayed save has nothing left to do.
    EXPECT_EQ(read_capture_prefs(read_text(file()))->bar_positions.at("3"), (BarPosition { 40, 60 }));
    fs::remove(file());
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CapturePrefsFile, AFailedDelayedSaveLeavesTheStoreUnsaved)
{
    write_text(settings(), "a file where the folder should be");
    auto store = load(20ms);
    store->remember_bar_position(3, { 40, 60 });
    // Ten times the delay, so the save has been tried. No caller is left to receive its error, and
    // saved() is where the failure shows.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(store->saved());
}

TEST_F(CapturePrefsFile, APendingBarSaveIsWrittenWhenTheStoreEnds)
{
    // The store is a temporary that ends with this statement. The delay is ten seconds, so the
    // file read on the next line must come from the store's end and not from the timer.
    load(10s)->remember_bar_position(3, { 40, 60 });
    EXPECT_EQ(read_capture_prefs(read_text(file()))->bar_positions.at("3"), (BarPosition { 40, 60 }));
}

TEST_F(CapturePrefsFile, AreaPickerConfirmationsAreWrittenAtOnceAndNeverFail)
{
    auto store = load();
    // Smaller than 16 by 16. As a text area, with true, it is kept all the same; as a display's
    // area, with false, it is dropped.
    AreaSelection small { 4, 1, 2, 10, 10, std::nullopt, std::nullopt };
    store->confirm_area(small, true);
    EXPECT_EQ(read_capture_prefs(read_text(file()))->text_area, small);
    store->confirm_area(small, false);
    EXPECT_TRUE(store->snapshot().areas.empty());
    // The folder is replaced by a file, so the next write fails. The confirmation must still
    // return normally and keep the area in memory.
    fs::remove_all(settings());
    write_text(settings(), "a file where the folder should be");
    AreaSelection kept { 4, 1, 2, 100, 100, std::nullopt, std::nullopt };
    store->confirm_area(kept, false);
    EXPECT_EQ(store->snapshot().areas.at("4"), kept);
}

TEST(CapturePrefsPatchArgument, RefusesMalformedPatches)
{
    // Wrong types, a missing height and a negative display id each make the conversion throw, so a
    // malformed patch never reaches a store.
    const char* refused[] = {
        R"([])",
        R"({"storage":[]})",
        R"({"storage":{"tovrenic-a":3}})",
        R"({"area":{"displayId":1,"x":0,"y":0,"width":20}})",
        R"({"area":{"displayId":-1,"x":0,"y":0,"width":20,"height":20}})",
        R"({"area":"whole screen"})",
    };
    for (const char* text : refused)
        EXPECT_ANY_THROW(core::Json::parse(text).get<CapturePrefsPatch>()) << text;
    // Null means two things here: for a storage key it keeps the key with no value, which asks for
    // removal, and for area it is the same as leaving the field out. The unknown field is ignored.
    auto patch = core::Json::parse(R"({"storage":{"tovrenic-a":"x","tovrenic-b":null},"area":null,"other":1})")
                     .get<CapturePrefsPatch>();
    EXPECT_EQ(patch.storage.at("tovrenic-a"), "x");
    EXPECT_FALSE(patch.storage.at("tovrenic-b"));
    EXPECT_FALSE(patch.area);
}

}
