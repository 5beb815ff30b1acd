// A corpus of damaged and hostile JPEG files through the real preparation (real converter, real
// files): each one alone, then all of them mixed with good images, ends in a finished gallery
// whose previews decode or in exactly one message with nothing left in the root; and the whole
// corpus runs in a child process whose peak memory stays bounded.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "prep/prep.h"
#include "support/broken_corpus.h"
#include "support/jpeg_fixture.h"
#include "support/jpeg_markers.h"
#include "support/oriented_fixture.h"
#include "support/temp_dir.h"

namespace zorv::prep {
namespace {
namespace fs = std::filesystem;
using test::BrokenCase;
using test::Ending;
using test::entries_of;

struct Observed {
    Ending ending = test::kRefusal;
    std::string message;  // after "Could not prepare <name>: "
    std::uint32_t width = 0, height = 0;
    std::string picture;  // for a preview: how its quadrants differ from upright ones
};

const char* ending_name(unsigned ending) {
    switch (ending) {
        case test::kPreview:
            return "preview";
        case test::kCopy:
            return "copy";
        case test::kRefusal:
            return "refusal";
    }
    return "one of several";
}

// The stored frame size, by the test's own walk over the markers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size(const std::string& jpeg) {
    try {
        for (const test::JpegSegment& s : test::jpeg_segments(jpeg)) {
            const bool frame = s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 &&
                               s.marker != 0xC8 && s.marker != 0xCC;
            if (!frame || s.payload.size() < 5) continue;
            auto u16 = [&](std::size_t i) {
                return static_cast<std::uint32_t>((static_cast<unsigned char>(s.payload[i]) << 8) |
                                                  static_cast<unsigned char>(s.payload[i + 1]));
            };
            return std::pair{u16(3), u16(1)};
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Empty when `text` reads as a message for a person: UTF-8, not empty, starting with a capital
// letter, no control characters, no blanks around it.
std::string message_problem(const std::string& text) {
    if (text.empty()) return "the message is empty";
    if (!is_valid_utf8(text)) return "the message is not UTF-8";
    if (text.front() < 'A' || text.front() > 'Z') return "the message does not start a sentence";
    if (text.back() == ' ' || text.front() == ' ') return "the message has blanks around it";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return "the message holds a control character";
    }
    return "";
}

// What a preview file in a finished gallery is: the source copied unchanged (only for a source
// whose header says 1000 px or less, reported with that size) or a JPEG that decodes cleanly
// at the reported size, within 1000 px.
Observed observe_preview(const std::string& source, const std::string& preview, std::uint32_t width,
                         std::uint32_t height, std::vector<std::string>& problems) {
    Observed seen;
    seen.width = width;
    seen.height = height;
    if (preview == source) {
        seen.ending = test::kCopy;
        const auto stored = frame_size(source);
        if (!stored) {
            problems.push_back("copied, but the source has no readable frame header");
        } else if (*stored != std::pair{width, height} || std::max(width, height) > 1000) {
            problems.push_back("copied, but reported as " + std::to_string(width) + " x " +
                               std::to_string(height) + " for a frame of " +
                               std::to_string(stored->first) + " x " +
                               std::to_string(stored->second));
        }
        return seen;
    }
    seen.ending = test::kPreview;
    try {
        const test::DecodedJpeg decoded = test::decode_jpeg(preview);
        if (decoded.width != width || decoded.height != height) {
            problems.push_back("the preview is " + std::to_string(decoded.width) + " x " +
                               std::to_string(decoded.height) + ", the manifest says " +
                               std::to_string(width) + " x " + std::to_string(height));
        }
        if (std::max(width, height) > 1000 || std::min(width, height) == 0) {
            problems.push_back("the preview is not within 1000 px");
        }
        seen.picture = test::upright_mismatch(decoded);
    } catch (const std::exception& e) {
        problems.push_back(std::string("the preview is not a clean JPEG: ") + e.what());
    }
    return seen;
}

struct SourceFile {
    std::string name;
    const std::string* bytes;
};

struct Run {
    bool succeeded = false;
    std::string error;                       // the whole message on failure
    std::map<std::string, Observed> images;  // by name, on success
    std::vector<std::string> problems;
};

// One preparation of a folder holding `files`, under `work`. Checks that the root afterwards
// holds exactly the finished gallery, complete and consistent, or nothing at all.
Run prepare_folder(const std::vector<SourceFile>& files, const fs::path& work) {
    const fs::path folder = work / "Shoot";
    const fs::path root = work / "prepared";
    for (const SourceFile& file : files)
        test::write_bytes(folder / file.name, *file.bytes);

    Run run;
    const auto result = prepare_selection({folder}, root, nullptr);
    if (!fs::is_directory(root)) {
        run.problems.push_back("the root was not created");
        return run;
    }
    const std::vector<std::string> left = entries_of(root);
    if (!result) {
        run.error = result.error();
        for (const std::string& name : left)
            run.problems.push_back("failed, and the root still holds " + name);
        return run;
    }
    run.succeeded = true;
    const std::string id = fs::path(result->gallery_dir).filename();
    if (left != std::vector<std::string>{id}) {
        run.problems.push_back("the root does not hold just the gallery");
        return run;
    }
    const fs::path gallery = root / id;
    const auto manifest = nlohmann::json::parse(test::read_bytes(gallery / "manifest.json"));
    if (manifest.at("galleryId") != id || manifest.at("imageCount") != files.size() ||
        result->image_count != files.size()) {
        run.problems.push_back("the manifest does not describe this gallery");
    }
    std::vector<std::string> expected_names;
    for (const SourceFile& file : files)
        expected_names.push_back(file.name);
    std::sort(expected_names.begin(), expected_names.end());
    if (entries_of(gallery / "images") != expected_names) {
        run.problems.push_back("the images folder does not hold one preview per source");
        return run;
    }
    for (const auto& image : manifest.at("images")) {
        const std::string name = image.at("filename");
        const auto file = std::find_if(files.begin(), files.end(),
                                       [&](const SourceFile& f) { return f.name == name; });
        if (file == files.end()) {
            run.problems.push_back("the manifest names " + name + ", which is not a source");
            continue;
        }
        std::vector<std::string> found;
        run.images[name] =
            observe_preview(*file->bytes, test::read_bytes(gallery / "images" / name),
                            image.at("width"), image.at("height"), found);
        for (const std::string& problem : found)
            run.problems.push_back(name + ": " + problem);
    }
    return run;
}

// The case's own verdict on how it ended alone.
void judge(const BrokenCase& c, const Observed& seen, std::vector<std::string>& problems) {
    if ((c.allowed & seen.ending) == 0) {
        problems.push_back(std::string("ended in a ") + ending_name(seen.ending) + ", expected a " +
                           ending_name(c.allowed) +
                           (seen.message.empty() ? "" : " (" + seen.message + ")"));
        return;
    }
    if (seen.ending == test::kRefusal && !c.message.empty() && seen.message != c.message) {
        problems.push_back("refused with \"" + seen.message + "\", expected \"" + c.message + "\"");
    }
    if (seen.ending == test::kPreview && c.width != 0 &&
        (seen.width != c.width || seen.height != c.height)) {
        problems.push_back("preview of " + std::to_string(seen.width) + " x " +
                           std::to_string(seen.height) + ", expected " + std::to_string(c.width) +
                           " x " + std::to_string(c.height));
    }
    if (seen.ending == test::kPreview && c.quadrants && !seen.picture.empty()) {
        problems.push_back("the preview is not upright: " + seen.picture);
    }
}

struct CorpusRun {
    std::vector<BrokenCase> cases;
    std::vector<Observed> alone;        // by case
    std::vector<std::string> problems;  // each starting with what it is about
};

// Every case alone, then all cases with the good sources (nothing may remain), then the cases
// that made a gallery alone with the good sources (the whole gallery must appear).
CorpusRun run_corpus(const fs::path& work) {
    CorpusRun out;
    out.cases = test::broken_corpus();
    const std::vector<test::GoodImage> good = test::corpus_sources();
    std::size_t n = 0;
    for (const BrokenCase& c : out.cases) {
        const fs::path dir = work / ("alone-" + std::to_string(n++));
        const Run run = prepare_folder({{c.name, &c.bytes}}, dir);
        Observed seen;
        std::vector<std::string> problems = run.problems;
        if (run.succeeded) {
            if (run.images.count(c.name) != 0) seen = run.images.at(c.name);
        } else {
            const std::string prefix = "Could not prepare " + c.name + ": ";
            if (run.error.rfind(prefix, 0) != 0) {
                problems.push_back("the message is not \"" + prefix + "...\": " + run.error);
            } else {
                seen.message = run.error.substr(prefix.size());
                if (const std::string p = message_problem(seen.message); !p.empty()) {
                    problems.push_back(p + ": \"" + seen.message + "\"");
                }
            }
        }
        judge(c, seen, problems);
        for (const std::string& problem : problems)
            out.problems.push_back(c.name + ": " + problem);
        out.alone.push_back(seen);
        fs::remove_all(dir);
    }

    std::vector<SourceFile> all, whole;
    for (const test::GoodImage& g : good) {
        all.push_back({g.name, &g.bytes});
        whole.push_back({g.name, &g.bytes});
    }
    // The gallery's order is the byte order of the names: the first refused name decides.
    std::map<std::string, std::string> refused;
    for (std::size_t i = 0; i < out.cases.size(); ++i) {
        all.push_back({out.cases[i].name, &out.cases[i].bytes});
        if (out.alone[i].ending == test::kRefusal) {
            refused[out.cases[i].name] = out.alone[i].message;
        } else {
            whole.push_back({out.cases[i].name, &out.cases[i].bytes});
        }
    }

    const Run mixed = prepare_folder(all, work / "mixed");
    for (const std::string& problem : mixed.problems)
        out.problems.push_back("mixed: " + problem);
    if (refused.empty()) {
        if (!mixed.succeeded) out.problems.push_back("mixed: no gallery: " + mixed.error);
    } else if (mixed.succeeded) {
        out.problems.push_back("mixed: a gallery was made although files were refused alone");
    } else {
        const auto& [name, message] = *refused.begin();
        const std::string expected = "Could not prepare " + name + ": " + message;
        if (mixed.error != expected) {
            out.problems.push_back("mixed: \"" + mixed.error + "\", expected \"" + expected + "\"");
        }
    }
    fs::remove_all(work / "mixed");

    const Run full = prepare_folder(whole, work / "whole");
    for (const std::string& problem : full.problems)
        out.problems.push_back("whole: " + problem);
    if (!full.succeeded) {
        out.problems.push_back("whole: no gallery: " + full.error);
    } else {
        for (std::size_t i = 0; i < out.cases.size(); ++i) {
            const auto it = full.images.find(out.cases[i].name);
            if (out.alone[i].ending == test::kRefusal) continue;
            if (it == full.images.end() || it->second.ending != out.alone[i].ending ||
                it->second.width != out.alone[i].width ||
                it->second.height != out.alone[i].height) {
                out.problems.push_back("whole: " + out.cases[i].name +
                                       " did not end as it did alone");
            }
        }
    }
    fs::remove_all(work / "whole");
    return out;
}

// One line per kind of fault: the cases, how they ended, and each message with its count.
void print_summary(const CorpusRun& run) {
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < run.cases.size(); ++i)
        groups[run.cases[i].group].push_back(i);
    for (const auto& [group, members] : groups) {
        std::map<std::string, int> endings;
        for (const std::size_t i : members) {
            const Observed& seen = run.alone[i];
            endings[seen.ending == test::kRefusal ? "refused: " + seen.message
                                                  : ending_name(seen.ending)]++;
        }
        std::cout << "| " << group << " | " << members.size() << " |";
        for (const auto& [ending, count] : endings)
            std::cout << ' ' << count << " x " << ending << ';';
        std::cout << '\n';
    }
}

TEST(BrokenImages, EachAloneAndAllMixedEndInAWholeGalleryOrOneMessage) {
    test::TempDir dir;
    const CorpusRun run = run_corpus(dir.path());
    EXPECT_GE(run.cases.size(), 90u);
    for (const std::string& problem : run.problems)
        ADD_FAILURE() << problem;
    print_summary(run);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The whole corpus peaks at about 40 to 50 MB (the test's own files and checks included); the
// decode budget is 1 GiB. 160 MB leaves room for that to grow, yet stays below the 201 MB that
// the 1/8-scale planes of the 65500 x 65500 header would take if they were ever touched
// (filling them at allocation made the peak 260 MB), let alone a full-size decode.
constexpr long kPeakRssBoundKiB = 160 * 1024;

TEST(BrokenImages, WholeCorpusInAChildProcessStaysWithinItsMemoryBound) {
    test::TempDir dir;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const CorpusRun run = run_corpus(dir.path());
        for (const std::string& problem : run.problems)
            std::fprintf(stderr, "%s\n", problem.c_str());
        const char verdict = run.problems.empty() ? '0' : '1';
        [[maybe_unused]] const auto written = ::write(report[1], &verdict, 1);
        ::_exit(run.problems.empty() ? 0 : 1);
    }
    ::close(report[1]);
    // A case that hangs would hold the child: give it a generous while, then end it.
    pollfd ready{report[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, kSanitized ? 500'000 : 240'000);
    if (polled == 0) ::kill(child, SIGKILL);
    ::close(report[0]);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_NE(polled, 0) << "the corpus did not finish: a case hangs";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died from signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "some cases went wrong (listed above)";

    const long peak_kib = usage.ru_maxrss;
    std::cout << "peak RSS of the whole corpus: " << peak_kib / 1024 << " MB\n";
    RecordProperty("peak_rss_kib", std::to_string(peak_kib));
    // Sanitizers add shadow memory and a quarantine: there the bound says nothing (leaks are
    // the in-process test's to find).
    if (!kSanitized) {
        EXPECT_LT(peak_kib, kPeakRssBoundKiB);
    }
}

}  // namespace
}  // namespace zorv::prep
