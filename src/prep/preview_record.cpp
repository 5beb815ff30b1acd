#include "prep/preview_record.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "common/file_io.h"
#include "common/os_error.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

namespace zorv::prep {

void PreviewRecord::CloseDatabase::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}
void PreviewRecord::FinalizeStatement::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

namespace {
namespace fs = std::filesystem;
using Database = PreviewRecord::Database;
using Statement = PreviewRecord::Statement;

// Bump when the table changes: a file of another version is started afresh (its rows, which
// may lack what a row now needs to match, are dropped; the file is not damaged).
constexpr int kSchemaVersion = 2;

// Devices and inodes are unsigned 64-bit numbers, kept in SQLite's signed integers bit for bit.
// A source's volume is the bytes of its identity.
constexpr const char* kSchema = R"sql(
DROP TABLE IF EXISTS previews;
CREATE TABLE previews (
    source_volume BLOB NOT NULL,
    source_device INTEGER NOT NULL, source_inode INTEGER NOT NULL,
    source_size INTEGER NOT NULL, source_mtime_ns INTEGER NOT NULL,
    source_ctime_ns INTEGER NOT NULL,
    conversion TEXT NOT NULL,
    gallery BLOB NOT NULL, name BLOB NOT NULL,
    preview_device INTEGER NOT NULL, preview_inode INTEGER NOT NULL,
    preview_size INTEGER NOT NULL, preview_mtime_ns INTEGER NOT NULL,
    preview_ctime_ns INTEGER NOT NULL,
    width INTEGER NOT NULL, height INTEGER NOT NULL);
CREATE INDEX previews_by_source ON previews (source_device, source_inode);
CREATE INDEX previews_by_file ON previews (preview_device, preview_inode);
CREATE INDEX previews_by_gallery ON previews (gallery);
)sql";

constexpr const char* kFind =
    "SELECT gallery, name, preview_device, preview_inode, preview_size, preview_mtime_ns,"
    " preview_ctime_ns, width, height FROM previews WHERE source_volume = ?1 AND"
    " source_device = ?2 AND source_inode = ?3 AND source_size = ?4 AND source_mtime_ns = ?5"
    " AND source_ctime_ns = ?6 AND conversion = ?7 ORDER BY rowid DESC LIMIT 8";
constexpr const char* kInsert =
    "INSERT INTO previews VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9,"
    " ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

struct Fault {
    int code;
    std::string text;
};
template <class T>
using Attempt = tl::expected<T, Fault>;

tl::unexpected<Fault> fault(sqlite3* db, int code) {
    return tl::unexpected(Fault{code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)});
}

bool is_damage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

int exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

Attempt<Statement> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    Statement statement(raw);
    if (code != SQLITE_OK) return fault(db, code);
    return statement;
}

// Binds in order from parameter 1, keeping the first failure.
class Binder {
  public:
    explicit Binder(sqlite3_stmt* statement) : statement_(statement) { sqlite3_reset(statement); }
    Binder& integer(std::int64_t value) {
        keep(sqlite3_bind_int64(statement_, next_++, value));
        return *this;
    }
    // The bytes of the volume must outlive the statement's next reset.
    Binder& source(const SourceKey& source) { return blob(source.volume).state(source.state); }
    Binder& state(const FileState& state) {
        return integer(static_cast<std::int64_t>(state.device))
            .integer(static_cast<std::int64_t>(state.inode))
            .integer(state.size)
            .integer(state.mtime_ns)
            .integer(state.ctime_ns);
    }
    // The bytes must outlive the statement's next reset.
    Binder& text(std::string_view bytes) {
        keep(sqlite3_bind_text(statement_, next_++, bytes.data(), static_cast<int>(bytes.size()),
                               SQLITE_STATIC));
        return *this;
    }
    Binder& blob(std::string_view bytes) {
        keep(sqlite3_bind_blob(statement_, next_++, bytes.data(), static_cast<int>(bytes.size()),
                               SQLITE_STATIC));
        return *this;
    }
    int code() const { return code_; }

  private:
    void keep(int code) {
        if (code_ == SQLITE_OK) code_ = code;
    }
    sqlite3_stmt* statement_;
    int next_ = 1;
    int code_ = SQLITE_OK;
};

// Steps a statement that returns no rows, and resets it.
int run(sqlite3_stmt* statement, int bind_code) {
    const int code = bind_code != SQLITE_OK ? bind_code : sqlite3_step(statement);
    sqlite3_reset(statement);
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

std::string column_bytes(sqlite3_stmt* statement, int column) {
    const void* bytes = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (bytes == nullptr || size <= 0) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

FileState column_state(sqlite3_stmt* statement, int first) {
    return FileState{static_cast<std::uint64_t>(sqlite3_column_int64(statement, first)),
                     static_cast<std::uint64_t>(sqlite3_column_int64(statement, first + 1)),
                     sqlite3_column_int64(statement, first + 2),
                     sqlite3_column_int64(statement, first + 3),
                     sqlite3_column_int64(statement, first + 4)};
}

// A name as it was noted: one plain component, so a row can never point outside its gallery.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool is_pixel_count(std::int64_t value) {
    return value > 0 && value <= std::numeric_limits<std::uint16_t>::max();
}

Attempt<int> user_version(sqlite3* db) {
    auto statement = prepare(db, "PRAGMA user_version");
    if (!statement) return tl::unexpected(statement.error());
    const int code = sqlite3_step(statement->get());
    if (code != SQLITE_ROW) return fault(db, code);
    return sqlite3_column_int(statement->get(), 0);
}

// A fresh file, or one of another version, gets the current table (once, if two processes
// meet here).
Attempt<bool> make_schema(sqlite3* db) {
    auto version = user_version(db);
    if (!version) return tl::unexpected(version.error());
    if (*version == kSchemaVersion) return true;
    if (const int code = exec(db, "BEGIN IMMEDIATE"); code != SQLITE_OK) return fault(db, code);
    version = user_version(db);
    int code = version ? SQLITE_OK : version.error().code;
    if (version && *version != kSchemaVersion) {
        code = exec(db, std::string(kSchema) +
                            "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";");
    }
    if (code == SQLITE_OK) code = exec(db, "COMMIT");
    if (code != SQLITE_OK) {
        auto failed = fault(db, code);
        exec(db, "ROLLBACK");
        return failed;
    }
    return true;
}

struct Connection {
    Database db;
    Statement find;
};

Attempt<Connection> connect(const fs::path& file) {
    // Made here, so that it is private from the start; SQLite gives its journal files the
    // database file's permissions.
    UniqueFd made(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                         kPrivateFileMode));
    if (!made.valid()) return tl::unexpected(Fault{SQLITE_CANTOPEN, last_os_error_text()});
    made.close_checked();

    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(raw);
    if (opened != SQLITE_OK) return fault(raw, opened);
    sqlite3_busy_timeout(db.get(), PreviewRecord::kBusyTimeoutMs);
    // The log keeps readers going while another process writes; NORMAL flushes it only at
    // checkpoints: a power loss may lose the last galleries' rows, never the file's consistency.
    // The log stays when the connection closes (no checkpoint, no new log file and its flushes
    // in every preparation); SQLite checkpoints it once it holds 1000 pages, and keeps it small.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                               "PRAGMA journal_size_limit = 4194304"}) {
        if (const int code = exec(db.get(), pragma); code != SQLITE_OK)
            return fault(db.get(), code);
    }
    if (auto made_schema = make_schema(db.get()); !made_schema) {
        return tl::unexpected(made_schema.error());
    }
    auto find = prepare(db.get(), kFind);
    if (!find) return tl::unexpected(find.error());
    return Connection{std::move(db), std::move(*find)};
}

fs::path set_aside_name(const fs::path& file) {
    return fs::path(file.native() + ".corrupt");
}

// Renames a damaged file out of the way and removes its journal files, which a new file of
// the same name must not pick up.
bool set_aside(const fs::path& file) {
    if (::rename(file.c_str(), set_aside_name(file).c_str()) != 0) return false;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        ::unlink((file.native() + suffix).c_str());
    }
    return true;
}

std::string record_text(const fs::path& file) {
    return "The record of earlier previews " + path_text(file);
}

}  // namespace

void NoticeOnce::say(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (said_) return;
    said_ = true;
    std::fprintf(stderr, "%s\n", text.c_str());
}

PreviewRecord::PreviewRecord(fs::path file, std::string conversion, NoticeOnce& notice, Database db,
                             Statement find)
    : file_(std::move(file)),
      conversion_(std::move(conversion)),
      notice_(notice),
      db_(std::move(db)),
      find_(std::move(find)) {}

PreviewRecord::~PreviewRecord() = default;

std::unique_ptr<PreviewRecord> PreviewRecord::open(const fs::path& file, std::string conversion,
                                                   NoticeOnce& notice) {
    // A record on a network share could be written by another machine, and the times of the
    // previews beside it are that machine's or a cache's: no reuse there, as for sources.
    if (!file_system_keeps_times(file.has_parent_path() ? file.parent_path() : fs::path("."))) {
        return nullptr;
    }
    auto connection = connect(file);
    if (!connection && is_damage(connection.error().code)) {
        if (!set_aside(file)) {
            notice.say(record_text(file) + " is damaged (" + connection.error().text +
                       ") and cannot be set aside: " + last_os_error_text() +
                       "; every photo is converted.");
            return nullptr;
        }
        notice.say(record_text(file) + " was damaged (" + connection.error().text +
                   "); it is set aside as " + path_text(set_aside_name(file)) +
                   " and a new one is started.");
        connection = connect(file);
    }
    if (!connection) {
        notice.say(record_text(file) + " cannot be used (" + connection.error().text +
                   "); every photo is converted.");
        return nullptr;
    }
    return std::unique_ptr<PreviewRecord>(new PreviewRecord(file, std::move(conversion), notice,
                                                            std::move(connection->db),
                                                            std::move(connection->find)));
}

std::vector<RecordedPreview> PreviewRecord::find(const SourceKey& source) {
    std::lock_guard lock(mutex_);
    std::vector<RecordedPreview> found;
    if (given_up_) return found;
    sqlite3_stmt* statement = find_.get();
    const int bound = Binder(statement).source(source).text(conversion_).code();
    int code = bound;
    while (code == SQLITE_OK && (code = sqlite3_step(statement)) == SQLITE_ROW) {
        const std::string gallery = column_bytes(statement, 0);
        const std::string name = column_bytes(statement, 1);
        const std::int64_t width = sqlite3_column_int64(statement, 7);
        const std::int64_t height = sqlite3_column_int64(statement, 8);
        code = SQLITE_OK;
        if (gallery.empty() || !is_plain_name(name) || !is_pixel_count(width) ||
            !is_pixel_count(height)) {
            continue;
        }
        found.push_back(
            {fs::path(gallery) / "images" / name, column_state(statement, 2),
             PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}});
    }
    sqlite3_reset(statement);
    if (code != SQLITE_DONE) {
        give_up(code, sqlite3_errmsg(db_.get()), "the rest of this gallery is converted");
        found.clear();
    }
    return found;
}

void PreviewRecord::note(const fs::path& gallery_dir,
                         const std::vector<FinishedPreview>& previews) {
    std::lock_guard lock(mutex_);
    if (given_up_) return;
    sqlite3* db = db_.get();
    const std::string gallery = gallery_dir.native();

    const auto write = [&]() -> int {
        auto drop_other = prepare(db, "DELETE FROM previews WHERE conversion <> ?1");
        auto drop_file =
            prepare(db, "DELETE FROM previews WHERE preview_device = ?1 AND preview_inode = ?2");
        auto insert = prepare(db, kInsert);
        auto galleries = prepare(db, "SELECT DISTINCT gallery FROM previews");
        auto drop_gallery = prepare(db, "DELETE FROM previews WHERE gallery = ?1");
        for (const auto* prepared : {&drop_other, &drop_file, &insert, &galleries, &drop_gallery}) {
            if (!*prepared) return prepared->error().code;
        }
        if (const int code =
                run(drop_other->get(), Binder(drop_other->get()).text(conversion_).code());
            code != SQLITE_OK) {
            return code;
        }
        for (const FinishedPreview& preview : previews) {
            const std::string name = preview.name.native();
            int code = run(drop_file->get(),
                           Binder(drop_file->get())
                               .integer(static_cast<std::int64_t>(preview.preview.device))
                               .integer(static_cast<std::int64_t>(preview.preview.inode))
                               .code());
            if (code != SQLITE_OK) return code;
            code = run(insert->get(), Binder(insert->get())
                                          .source(preview.source)
                                          .text(conversion_)
                                          .blob(gallery)
                                          .blob(name)
                                          .state(preview.preview)
                                          .integer(preview.size.width)
                                          .integer(preview.size.height)
                                          .code());
            if (code != SQLITE_OK) return code;
        }
        // Galleries deleted by hand take their rows with them.
        std::vector<std::string> gone;
        int code;
        while ((code = sqlite3_step(galleries->get())) == SQLITE_ROW) {
            const std::string listed = column_bytes(galleries->get(), 0);
            struct stat info {};
            if (::lstat(listed.c_str(), &info) != 0 ? errno == ENOENT || errno == ENOTDIR
                                                    : !S_ISDIR(info.st_mode)) {
                gone.push_back(listed);
            }
        }
        sqlite3_reset(galleries->get());
        if (code != SQLITE_DONE) return code;
        for (const std::string& listed : gone) {
            code = run(drop_gallery->get(), Binder(drop_gallery->get()).blob(listed).code());
            if (code != SQLITE_OK) return code;
        }
        return SQLITE_OK;
    };

    int code = exec(db, "BEGIN IMMEDIATE");
    if (code == SQLITE_OK) code = write();
    if (code == SQLITE_OK) code = exec(db, "COMMIT");
    if (code != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        exec(db, "ROLLBACK");
        give_up(code, why, "this gallery is not noted in it");
    }
}

void PreviewRecord::give_up(int code, const std::string& why, const std::string& consequence) {
    given_up_ = true;
    if (is_damage(code)) {
        find_.reset();
        db_.reset();
        if (set_aside(file_)) {
            notice_.say(record_text(file_) + " is damaged (" + why + "); it is set aside as " +
                        path_text(set_aside_name(file_)) + " and a new one is started; " +
                        consequence + ".");
            return;
        }
    }
    notice_.say(record_text(file_) + " cannot be used now (" + why + "); " + consequence + ".");
}

}  // namespace zorv::prep
