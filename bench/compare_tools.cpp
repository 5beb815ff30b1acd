// zorv_compare_tools [--rounds N] OUTPUT_DIR IMAGE...
//
// Runs, on the same files and in one go, three ways of making a 1000-pixel preview, each as its
// own process, and prints the time per image and the ratios:
//   ours   zorv_convert_one IMAGE OUTPUT_DIR/ours.jpg       (the product's convert)
//   djpeg  djpeg -scale 1/4 -outfile /dev/null IMAGE        (decode alone: the floor)
//   vips   vipsthumbnail -s 1000 -o OUTPUT_DIR/%s.jpg[Q=62] IMAGE, VIPS_CONCURRENCY=1
// Each round runs every file once with each tool, the tools' order rotating; a tool's time for
// a file is its best round (the machine's other work only ever adds time). Wall-clock and CPU
// time (user + system, all threads of the child) are both reported.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
    double wall_ms, cpu_ms;
};

// Runs argv (argv[0] looked up in PATH) with `extra_env` added; exits on failure.
Sample run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings(extra_env);
    for (char** e = environ; *e != nullptr; ++e)
        env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed on %s\n", argv[0], args.back().c_str());
        std::exit(1);
    }
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            ms(usage.ru_utime) + ms(usage.ru_stime)};
}

struct Tool {
    const char* name;
    std::vector<std::string> (*command)(const std::string& image, const std::string& out_dir,
                                        const std::string& self_dir);
    std::vector<std::string> env;
};

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / static_cast<double>(v.size());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
        rounds = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: zorv_compare_tools [--rounds N] OUTPUT_DIR IMAGE...\n");
        return 2;
    }
    const std::string out_dir = argv[first];
    const std::vector<std::string> images(argv + first + 1, argv + argc);
    const std::string self_dir =
        std::filesystem::canonical("/proc/self/exe").parent_path().string();

    const Tool tools[] = {
        {"ours",
         [](const std::string& image, const std::string& out, const std::string& self) {
             return std::vector<std::string>{self + "/zorv_convert_one", image, out + "/ours.jpg"};
         },
         {}},
        {"djpeg -scale 1/4",
         [](const std::string& image, const std::string&, const std::string&) {
             return std::vector<std::string>{"djpeg",    "-scale",    "1/4",
                                             "-outfile", "/dev/null", image};
         },
         {}},
        {"vipsthumbnail",
         [](const std::string& image, const std::string& out, const std::string&) {
             return std::vector<std::string>{"vipsthumbnail",       "-s", "1000", "-o",
                                             out + "/%s.jpg[Q=62]", image};
         },
         {"VIPS_CONCURRENCY=1", "VIPS_WARNING=0"}},
    };
    constexpr int kTools = 3;

    // best[tool][image]
    std::vector<std::vector<Sample>> best(kTools, std::vector<Sample>(images.size(), {1e18, 1e18}));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            for (int k = 0; k < kTools; ++k) {
                const int t = (k + round + static_cast<int>(i)) % kTools;
                const Sample s = run(tools[t].command(images[i], out_dir, self_dir), tools[t].env);
                best[t][i].wall_ms = std::min(best[t][i].wall_ms, s.wall_ms);
                best[t][i].cpu_ms = std::min(best[t][i].cpu_ms, s.cpu_ms);
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    double wall[kTools], cpu[kTools];
    std::printf("%zu images, best of %d rounds each, one process per image\n\n", images.size(),
                rounds);
    std::printf("%-18s %12s %12s %12s\n", "tool", "wall ms", "median", "cpu ms");
    for (int t = 0; t < kTools; ++t) {
        std::vector<double> w, c;
        for (const Sample& s : best[t]) {
            w.push_back(s.wall_ms);
            c.push_back(s.cpu_ms);
        }
        wall[t] = mean(w);
        cpu[t] = mean(c);
        std::printf("%-18s %12.1f %12.1f %12.1f\n", tools[t].name, wall[t], median(w), cpu[t]);
    }
    std::printf("\nours / djpeg -scale 1/4   wall %.2f   cpu %.2f   (target <= 1.25)\n",
                wall[0] / wall[1], cpu[0] / cpu[1]);
    std::printf("vipsthumbnail / ours      wall %.2f   cpu %.2f   (target >= 2.5)\n",
                wall[2] / wall[0], cpu[2] / cpu[0]);
    return 0;
}
