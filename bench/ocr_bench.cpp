// Text and QR recognition side by side with the standard tools, in one run. For a sparse page, a
// one-column page and a dense three-column page: the wall time of recognize_image_text against
// `tesseract IMG stdout`, the word recall of both against the words drawn, and the peak memory of
// this process after 20 mixed recognitions (the pages and a code beside text, each a job of its own
// as the commands make it) against the command's. For a QR code alone and beside a page of text:
// the wall time of reading the codes against `zbarimg`, and for the code beside text the whole
// answer against `tesseract` and `zbarimg` run one after the other. The pictures are drawn here with
// ImageMagick and qrencode. Both sides run in the same environment: OMP_THREAD_LIMIT and the like
// reach the commands as they reach this process.

#include "core/read_file.h"
#include "screenshots/text_recognizer.h"
#include "process_bench.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace tovrenic;
namespace fs = std::filesystem;
using bench::Clock;

namespace {

constexpr int kRuns = 3;
constexpr int kCallsForMemory = 20;
constexpr int kQrRuns = 5;
constexpr const char* kCodeText = "https://example.com/guides/42?step=7";

using Run = bench::CommandRun;
using bench::run_command;
using bench::seconds_since;

void must_run(const std::vector<std::string>& arguments)
{
    auto run = run_command(arguments);
    if (run.status != 0) {
        std::fprintf(stderr, "ocr bench: %s failed (exit %d); run ./dev setup\n", arguments[0].c_str(), run.status);
        std::exit(1);
    }
}

long own_peak_kib()
{
    return long(bench::status_kib("VmHWM:"));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sentences of everyday words, the same on every run.
class Words {
public:
    std::string sentence_run(size_t count)
    {
        static const std::vector<std::string> vocabulary { "the", "report", "shows", "that", "every", "window",
            "opens", "with", "a", "clear", "title", "and", "button", "under", "menu", "when", "user", "saves",
            "file", "program", "keeps", "copy", "in", "folder", "next", "to", "original", "picture", "team",
            "reads", "page", "before", "meeting", "starts", "morning", "green", "river", "runs", "past", "old",
            "mill", "near", "hill", "where", "children", "play", "after", "school", "ends", "teacher", "writes",
            "notes", "on", "board", "each", "lesson", "covers", "one", "topic", "simple", "steps", "guide",
            "reader", "through", "task", "settings", "change", "colour", "of", "screen", "light", "dark", "people",
            "often", "forget", "their", "password", "so", "help", "desk", "answers", "many", "calls", "week",
            "price", "includes", "delivery", "within", "three", "days", "order", "arrives", "box", "paper",
            "office", "works", "from", "nine", "until", "five", "travel", "train", "station", "city", "north",
            "market", "sells", "fresh", "bread", "fruit", "cheese", "summer", "holiday", "begins", "July" };
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            std::string word = vocabulary[m_random() % vocabulary.size()];
            bool first = i == 0 || text.back() == '.';
            if (first)
                word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
            if (!text.empty())
                text += ' ';
            text += word;
            if (i + 1 == count || m_random() % 11 == 0)
                text += '.';
        }
        return text;
    }

private:
    std::mt19937 m_random { 28 };
};

std::vector<std::string> word_list(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        auto first = word.find_first_not_of(".,;:!?\"'()");
        auto last = word.find_last_not_of(".,;:!?\"'()");
        if (first != std::string::npos)
            words.push_back(word.substr(first, last - first + 1));
    }
    return words;
}

// The share of the drawn words found in the read text, each read word counted once.
double recall(const std::string& truth, const std::string& read)
{
    std::map<std::string, int> found;
    for (const auto& word : word_list(read))
        ++found[word];
    auto expected = word_list(truth);
    size_t hits = 0;
    for (const auto& word : expected) {
        if (found[word] > 0) {
            --found[word];
            ++hits;
        }
    }
    return expected.empty() ? 1.0 : double(hits) / double(expected.size());
}

// The text broken into lines of at most `width` characters, as ImageMagick's label draws them.
std::string wrapped(const std::string& text, size_t width)
{
    std::string lines, line;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return lines + line;
}

struct Page {
    std::string name;
    fs::path file;
    std::string truth;
};

std::vector<Page> draw_pages(const fs::path& folder)
{
    Words words;
    std::vector<Page> pages;

    // Labels scattered over a window, as in a screenshot of a dialog.
    Page sparse { "sparse page", folder / "sparse.png", {} };
    std::vector<std::string> command { "convert", "-size", "1600x1000", "xc:white", "-font", "DejaVu-Sans",
        "-pointsize", "22", "-fill", "black" };
    for (int i = 0; i < 10; ++i) {
        auto label = words.sentence_run(2 + i % 3);
        label.pop_back();
        command.insert(command.end(),
            { "-annotate", "+" + std::to_string(80 + (i % 3) * 500) + "+" + std::to_string(90 + i * 85), label });
        sparse.truth += label + "\n";
    }
    command.push_back(sparse.file.string());
    must_run(command);
    pages.push_back(sparse);

    // ImageMagick's label and caption refuse long texts, so the lines are drawn onto a page of their size.
    auto line_count = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; };
    Page one { "one-column page", folder / "one-column.png", words.sentence_run(320) };
    auto one_text = wrapped(one.truth, 80);
    must_run({ "convert", "-size", "1100x" + std::to_string(120 + 25 * line_count(one_text)), "xc:white", "-font",
        "DejaVu-Sans", "-pointsize", "20", "-fill", "black", "-annotate", "+60+80", one_text, one.file.string() });
    pages.push_back(one);

    // Three columns of small print side by side, as in a newsletter.
    Page dense { "dense three-column page", folder / "three-columns.png", {} };
    std::vector<std::string> columns;
    long rows = 0;
    for (int i = 0; i < 3; ++i) {
        auto column = words.sentence_run(330);
        dense.truth += column + "\n";
        auto text = wrapped(column, 55);
        rows = std::max<long>(rows, line_count(text));
        columns.insert(columns.end(), { "-annotate", "+" + std::to_string(40 + 560 * i) + "+60", text });
    }
    std::vector<std::string> command_line { "convert", "-size", "1720x" + std::to_string(100 + 19 * rows), "xc:white",
        "-font", "DejaVu-Sans", "-pointsize", "15", "-fill", "black" };
    command_line.insert(command_line.end(), columns.begin(), columns.end());
    command_line.push_back(dense.file.string());
    must_run(command_line);
    pages.push_back(dense);
    return pages;
}

// What a call of ours answers: the text for a page, the first code's payload for a code.
Run ours(const fs::path& file, bool codes_only)
{
    Run run;
    auto start = Clock::now();
    auto bytes = core::read_whole_file(file).value_or(std::string());
    if (codes_only) {
        auto codes = screenshots::read_image_qr_codes(bytes);
        run.output = codes.empty() ? "" : codes.front().payload;
    } else {
        // As the commands call it: a job of its own, waited for.
        auto job = screenshots::recognize_blocking(std::move(bytes));
        auto recognition = job.get();
        run.output = recognition.text;
        if (!recognition.barcodes.empty())
            run.output += "\n" + recognition.barcodes.front().payload;
    }
    run.seconds = seconds_since(start);
    run.status = 0;
    return run;
}

void print_ratio(const std::string& what, double ours_value, double theirs, const char* unit, const char* anchor,
    const char* goal)
{
    std::printf("%-52s %9.3f %s vs %s %9.3f %s = %5.2fx  (goal %s)\n", what.c_str(), ours_value, unit, anchor,
        theirs, unit, theirs > 0 ? ours_value / theirs : 0.0, goal);
}

}

int main()
{
    auto folder = fs::temp_directory_path() / ("tovrenic-ocr-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto pages = draw_pages(folder);
    auto code = folder / "code.png";
    must_run({ "qrencode", "-s", "8", "-m", "4", "-o", code.string(), kCodeText });
    auto beside = folder / "code-beside-text.png";
    must_run({ "convert", pages[1].file.string(), code.string(), "-background", "white", "+append", beside.string() });

    long own_before = own_peak_kib();
    auto first = ours(pages[0].file, false);
    int calls = 1;
    long command_peak = 0;
    for (const auto& page : pages) {
        std::vector<double> theirs_times, ours_times;
        Run theirs_run, ours_run;
        for (int i = 0; i < kRuns; ++i) {
            theirs_run = run_command({ "tesseract", page.file.string(), "stdout" });
            theirs_times.push_back(theirs_run.seconds);
            command_peak = std::max(command_peak, theirs_run.peak_kib);
            ours_run = ours(page.file, false);
            ours_times.push_back(ours_run.seconds);
            ++calls;
        }
        print_ratio("ocr " + page.name + ": wall time", median(ours_times), median(theirs_times), "s",
            "tesseract", "<= 1.10x");
        std::printf("%-52s %8.1f %% vs tesseract %8.1f %%  (goal >= tesseract - 1 %%)\n",
            ("ocr " + page.name + ": word recall").c_str(), 100 * recall(page.truth, ours_run.output),
            100 * recall(page.truth, theirs_run.output));
    }
    // Mixed calls: each page in turn, then the code beside a page of text.
    for (size_t i = 0; calls < kCallsForMemory; ++i, ++calls) {
        size_t which = i % (pages.size() + 1);
        ours(which < pages.size() ? pages[which].file : beside, false);
    }
    print_ratio("ocr peak memory after " + std::to_string(calls) + " calls", double(own_peak_kib()) / 1024,
        double(command_peak) / 1024, "MiB", "tesseract", "<= 2x");
    std::printf("%-52s %9.3f s (engine loaded once; memory before it %.1f MiB)\n", "ocr first call, sparse page",
        first.seconds, double(own_before) / 1024);

    struct QrCase {
        std::string name;
        fs::path file;
        bool codes_only;
    };
    std::vector<QrCase> qr_cases { { "qr code alone: reading the codes", code, true },
        { "qr code alone: whole recognition (text and codes)", code, false },
        { "qr code beside text: reading the codes", beside, true } };
    for (const auto& qr : qr_cases) {
        std::vector<double> theirs_times, ours_times;
        bool same = true;
        for (int i = 0; i < kQrRuns; ++i) {
            auto theirs_run = run_command({ "zbarimg", "-q", "--raw", qr.file.string() });
            theirs_times.push_back(theirs_run.seconds);
            auto ours_run = ours(qr.file, qr.codes_only);
            ours_times.push_back(ours_run.seconds);
            same = same && ours_run.output.find(kCodeText) != std::string::npos
                && theirs_run.output.find(kCodeText) != std::string::npos;
        }
        print_ratio(qr.name, median(ours_times), median(theirs_times), "s", "zbarimg", "<= 1.5x");
        if (!same)
            std::printf("%-52s the code was not read by both\n", qr.name.c_str());
    }
    {
        // The whole answer for a code beside text against both tools run one after the other.
        std::vector<double> theirs_times, ours_times;
        bool same = true;
        for (int i = 0; i < kRuns; ++i) {
            auto text_run = run_command({ "tesseract", beside.string(), "stdout" });
            auto code_run = run_command({ "zbarimg", "-q", "--raw", beside.string() });
            theirs_times.push_back(text_run.seconds + code_run.seconds);
            auto ours_run = ours(beside, false);
            ours_times.push_back(ours_run.seconds);
            same = same && ours_run.output.find(kCodeText) != std::string::npos
                && code_run.output.find(kCodeText) != std::string::npos;
        }
        print_ratio("qr code beside text: whole recognition", median(ours_times), median(theirs_times), "s",
            "tesseract+zbarimg", "<= 1.0x");
        if (!same)
            std::printf("%-52s the code was not read by both\n", "qr code beside text: whole recognition");
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
