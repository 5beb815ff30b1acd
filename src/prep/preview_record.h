// The record of the previews that preparations made, so that a later preparation can take a
// preview from an earlier gallery instead of converting its source again.
//
// One SQLite file (write-ahead log, every change one transaction, so a process killed at any
// moment leaves it whole), readable by the user alone. A row per preview: the source's volume
// and FileState, the conversion that made the preview, where it lies (its gallery folder and file
// name), the preview's own FileState once its gallery had taken it, and its pixel size. The
// record is only a cache: no fault of it fails a preparation, which then converts. The first
// fault of a preparation is said in one line on standard error, and the record is left alone
// for the rest of that preparation.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prep/convert.h"
#include "prep/file_state.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zorv::prep {

// A source as the record knows it: the identity of its volume (SourceVolumes) and its state.
struct SourceKey {
    std::string volume;
    FileState state;
};

struct RecordedPreview {
    std::filesystem::path file;  // <gallery>/images/<name>
    FileState state;             // the preview's, when it was recorded
    PixelSize size;
};

struct FinishedPreview {
    SourceKey source;            // observed before the preview was made
    std::filesystem::path name;  // in the gallery's "images" folder
    FileState preview;
    PixelSize size;
};

// Says the first notice of a preparation on standard error and drops the rest. Thread-safe.
class NoticeOnce {
  public:
    void say(const std::string& text);

  private:
    std::mutex mutex_;
    bool said_ = false;
};

class PreviewRecord {
  public:
    // How long a call waits for another process's write before giving up.
    static constexpr int kBusyTimeoutMs = 250;

    // Opens `file`, creating it (kPrivateFileMode) when missing; its folder must exist. A file
    // that is not a database, or a damaged one, is renamed to `file` + ".corrupt" (replacing an
    // older one) and a new record is started. Null, after a notice, when no record can be used.
    // `conversion` is this build's conversion_signature(): rows of another are never found.
    static std::unique_ptr<PreviewRecord> open(const std::filesystem::path& file,
                                               std::string conversion, NoticeOnce& notice);
    ~PreviewRecord();
    PreviewRecord(const PreviewRecord&) = delete;
    PreviewRecord& operator=(const PreviewRecord&) = delete;

    struct CloseDatabase {
        void operator()(sqlite3* db) const;
    };
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Database = std::unique_ptr<sqlite3, CloseDatabase>;
    using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

    // The earlier previews of a source on exactly this volume and in exactly this state made by
    // this conversion, newest first. Safe to call from several threads at once.
    std::vector<RecordedPreview> find(const SourceKey& source);

    // Notes the previews of a gallery that has taken its final name, in one transaction, and
    // drops the rows they make useless: those of the same preview files (a hard link changes
    // the file's change time, so only the newest row can still match), those of another
    // conversion, and those whose gallery folder is gone.
    void note(const std::filesystem::path& gallery_dir,
              const std::vector<FinishedPreview>& previews);

  private:
    PreviewRecord(std::filesystem::path file, std::string conversion, NoticeOnce& notice,
                  Database db, Statement find);
    // Gives the record up for the rest of this preparation after a failed call, with a notice
    // saying why and what follows; a damaged file is set aside for the next preparation.
    void give_up(int code, const std::string& why, const std::string& consequence);

    const std::filesystem::path file_;
    const std::string conversion_;
    NoticeOnce& notice_;
    std::mutex mutex_;  // one call at a time on the connection and its statements
    Database db_;
    Statement find_;
    bool given_up_ = false;
};

}  // namespace zorv::prep
