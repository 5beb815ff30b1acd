#include "prep/parallel_convert.h"

#include <exception>
#include <optional>
#include <utility>

#include "common/utf8.h"
#include "common/uuid.h"
#include "prep/channel.h"

namespace zorv::prep {
namespace {

using Outcome = Result<manifest::ManifestImage>;

struct IndexedOutcome {
    std::size_t index;
    Outcome outcome;
    bool written = true;
};

IndexedOutcome make_one(std::size_t index, const std::filesystem::path& source,
                        const std::filesystem::path& images_dir, const MakePreview& make,
                        const StopFlag& stop) {
    // A job still queued when the stop comes ends at once; its outcome is never looked at.
    if (stop.requested()) return {index, fail(kStoppedMessage)};
    // Names are known to be valid UTF-8 by now, so the text is the name itself.
    const std::string name = file_name_text(source);
    auto failed = [&](const std::string& message) {
        return IndexedOutcome{index, fail("Could not prepare " + name + ": " + message)};
    };
    try {
        auto made = make(index, source, images_dir / source.filename());
        if (!made) return failed(made.error());
        auto id = new_uuid_v4();
        if (!id) return failed(id.error());
        return IndexedOutcome{
            index,
            manifest::ManifestImage{to_hyphenated(*id), name, name, index, made->size.width,
                                    made->size.height, manifest::Decision::Undecided},
            made->written};
    } catch (const std::exception& error) {
        // A job must always deliver an outcome, or its slot would stay empty.
        return failed(error.what());
    }
}

}  // namespace

Result<std::vector<manifest::ManifestImage>> convert_all(
    ThreadPool& pool, const std::vector<std::filesystem::path>& images,
    const std::filesystem::path& images_dir, const MakePreview& make,
    const std::function<void(const PreparationProgress&)>& report, const PreviewCheck& check,
    const StopFlag& stop) {
    Channel<IndexedOutcome> channel;
    {
        auto sender = channel.sender();
        for (std::size_t index = 0; index < images.size(); ++index) {
            pool.submit([index, sender, &images, &images_dir, &make, &stop]() mutable {
                sender.send(make_one(index, images[index], images_dir, make, stop));
                sender.reset();
            });
        }
    }  // the collector's own sender is dropped here, so the stream ends with the last job

    std::vector<std::optional<Outcome>> slots(images.size());
    std::size_t completed = 0;
    while (auto received = channel.receive()) {
        // Every job must still end before the images and the converter go out of scope; until
        // then the outcomes are only drained.
        if (stop.requested()) continue;
        ++completed;
        const std::filesystem::path& source = images[received->index];
        if (check && received->outcome && received->written) {
            if (auto checked = check(images_dir / source.filename()); !checked) {
                received->outcome =
                    fail("Could not prepare " + file_name_text(source) + ": " + checked.error());
            }
        }
        slots[received->index] = std::move(received->outcome);
        report({completed, images.size(), file_name_text(images[received->index])});
    }
    if (stop.requested()) return fail(kStoppedMessage);

    std::vector<manifest::ManifestImage> records;
    records.reserve(images.size());
    for (std::size_t index = 0; index < slots.size(); ++index) {
        auto& slot = slots[index];
        if (!slot) {
            return fail("Could not prepare " + file_name_text(images[index]) +
                        ": the conversion ended without a result.");
        }
        if (!*slot) return fail(std::move(slot->error()));
        records.push_back(std::move(**slot));
    }
    return records;
}

}  // namespace zorv::prep
