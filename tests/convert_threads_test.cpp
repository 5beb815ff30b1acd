// convert from several threads at once, as the preparation's workers call it: copies, bridge
// conversions and portable fallbacks side by side. Run under ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "prep/convert.h"
#include "prep/convert_with.h"
#include "support/jpeg_fixture.h"
#include "support/temp_dir.h"

namespace zorv::prep {
namespace {

std::int32_t failing_bridge(const char*, const char*, std::int32_t, std::int32_t*, std::int32_t*,
                            double) {
    return 3;
}

TEST(ConvertThreads, SixWorkersAtOnce) {
    test::TempDir dir;
    struct Job {
        std::string name;
        std::uint32_t w, h, out_w, out_h;
        bool fallback;
    };
    std::vector<Job> jobs;
    for (int i = 0; i < 12; ++i) {
        const bool large = i % 3 != 0;
        Job job{"img" + std::to_string(i),
                large ? 1500u + 16 * i : 640u,
                large ? 1000u : 480u,
                0,
                0,
                i % 4 == 1};
        test::JpegFixture f;
        f.width = job.w;
        f.height = job.h;
        f.orientation = i % 2 == 0 ? 6 : 1;
        test::write_jpeg(dir / (job.name + ".jpg"), f);
        const bool turned = large && f.orientation == 6;
        const double ratio = large ? 1000.0 / job.w : 1.0;
        job.out_w = turned ? static_cast<std::uint32_t>(std::lround(job.h * ratio))
                           : (large ? 1000 : job.w);
        job.out_h = turned
                        ? 1000
                        : (large ? static_cast<std::uint32_t>(std::lround(job.h * ratio)) : job.h);
        jobs.push_back(job);
    }
    std::vector<std::string> results(jobs.size());
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t i = t; i < jobs.size(); i += 6) {
                const auto source = dir / (jobs[i].name + ".jpg");
                const auto destination = dir / (jobs[i].name + "-preview.jpg");
                const auto size = jobs[i].fallback
                                      ? convert_with(source, destination, failing_bridge)
                                      : convert(source, destination);
                results[i] = size ? std::to_string(size->width) + "x" + std::to_string(size->height)
                                  : size.error();
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(results[i], std::to_string(jobs[i].out_w) + "x" + std::to_string(jobs[i].out_h))
            << jobs[i].name;
        const auto preview = test::decode_jpeg_file(dir / (jobs[i].name + "-preview.jpg"));
        EXPECT_EQ(std::to_string(preview.width) + "x" + std::to_string(preview.height), results[i]);
    }
}

}  // namespace
}  // namespace zorv::prep
