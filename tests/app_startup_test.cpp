// What the app reads from its environment at start: the DevTools address the web engine would
// open, and the home and data folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/startup/remote_debugging.h"
#include "app/startup/render_path_choice.h"
#include "app/startup/user_data_folder.h"
#include "support/temp_dir.h"

namespace zorv::app {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullptr, unsets) a variable for one test and puts the old value back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(RemoteDebugging, OnlyThisComputersOwnAddresses) {
    const struct {
        const char* value;
        bool allowed;
    } cases[] = {
        {"9222", true},
        {"127.0.0.1:9222", true},
        {"127.1.2.3:1", true},
        {"[::1]:9222", true},
        {"::1:9222", true},
        {"0.0.0.0:9222", false},
        {"192.168.1.5:9222", false},
        {"localhost:9222", false},
        {"[::]:9222", false},
        {":9222", false},
        {"example.com:9222", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_loopback_debugging(c.value), c.allowed) << c.value;
}

TEST(RemoteDebugging, AnAddressOffThisComputerIsRemovedWithOneLine) {
    {
        ScopedVariable variable(kRemoteDebuggingVariable, "0.0.0.0:9222");
        const auto message = refuse_remote_debugging_off_loopback();
        ASSERT_TRUE(message);
        EXPECT_EQ(*message,
                  "ZORV Helper: ignoring QTWEBENGINE_REMOTE_DEBUGGING=0.0.0.0:9222: the page's "
                  "debugger may only listen on this computer (a port alone, or 127.0.0.1:PORT).");
        EXPECT_EQ(std::getenv(kRemoteDebuggingVariable), nullptr);
    }
    ScopedVariable variable(kRemoteDebuggingVariable, "127.0.0.1:9222");
    EXPECT_FALSE(refuse_remote_debugging_off_loopback());
    EXPECT_STREQ(std::getenv(kRemoteDebuggingVariable), "127.0.0.1:9222");
}

TEST(RenderPath, SoftwareWhereOpenGLRunsOnTheCpu) {
    const struct {
        const char* name;
        const char* renderer;  // null: no OpenGL context could be made
        bool software;
    } rows[] = {
        {"no OpenGL at all", nullptr, true},
        {"a renderer without a name", "", true},
        {"Mesa llvmpipe (Xvfb, no GPU)", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Mesa llvmpipe in capitals", "LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
        {"Mesa softpipe", "softpipe", true},
        {"Mesa classic swrast", "Software Rasterizer", true},
        {"zink on lavapipe", "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))",
         true},
        {"SwiftShader", "SwiftShader Device (Subzero) (0x0000C0DE)", true},
        {"Google SwiftShader", "Google SwiftShader", true},
        {"WSL without a GPU", "D3D12 (Microsoft Basic Render Driver)", true},
        {"Windows GDI", "GDI Generic", true},
        {"Apple software", "Apple Software Renderer", true},
        {"Intel on Mesa", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD on Mesa (names its LLVM)",
         "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA", "NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"VMware's host GPU (names LLVM)", "SVGA3D; build: RELEASE;  LLVM;", false},
        {"virgl, the host's GPU", "virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)", false},
        {"WSL with a GPU", "D3D12 (NVIDIA GeForce RTX 3060)", false},
        {"Apple M1", "Apple M1", false},
    };
    for (const auto& row : rows) {
        const auto renderer =
            row.renderer ? std::optional<std::string_view>(row.renderer) : std::nullopt;
        EXPECT_EQ(render_path_for(renderer), row.software ? RenderPath::Software : RenderPath::Gpu)
            << row.name;
        if (renderer) EXPECT_EQ(is_software_renderer(*renderer), row.software) << row.name;
    }
}

TEST(RenderPath, TheEnvironmentDecidesBeforeAnyProbe) {
    const struct {
        DrawingEnvironment environment;
        std::optional<RenderPath> path;  // empty: OpenGL is probed
    } rows[] = {
        {{}, std::nullopt},
        {{.qt_opengl = "desktop"}, std::nullopt},
        {{.qt_opengl = "software"}, RenderPath::Software},
        {{.qt_opengl = "Software"}, RenderPath::Software},
        {{.quick_backend = "software"}, RenderPath::Software},
        {{.quick_backend = "software", .qt_opengl = "desktop"}, RenderPath::Software},
        // A back end named for Qt Quick is Qt's to honour, whatever QT_OPENGL says.
        {{.quick_backend = "rhi", .qt_opengl = "software"}, RenderPath::Gpu},
        {{.rhi_backend = "vulkan"}, RenderPath::Gpu},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(render_path_from_environment(row.environment), row.path)
            << "QT_QUICK_BACKEND=" << row.environment.quick_backend
            << " QSG_RHI_BACKEND=" << row.environment.rhi_backend
            << " QT_OPENGL=" << row.environment.qt_opengl;
    }
}

TEST(UserEnvironment, TheDataFolderIsAbsoluteWhateverTheVariablesHold) {
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        ScopedVariable home_variable("HOME", home);
        ScopedVariable data_variable("XDG_DATA_HOME", "");
        const auto folder = app_data_folder(current_user_environment());
        ASSERT_TRUE(folder) << (home ? home : "unset");
        EXPECT_TRUE(folder->is_absolute()) << *folder;
        EXPECT_EQ(folder->filename(), "com.zorvr.helper");
    }
    EXPECT_EQ(app_data_folder({"relative", std::nullopt}), std::nullopt);
    EXPECT_EQ(app_data_folder({"relative", "also/relative"}), std::nullopt);
}

TEST(MakePrivateFolder, NewAndOpenFoldersEndClosedToOthers) {
    test::TempDir temp;
    const auto old_mask = ::umask(022);
    const auto mode = [](const fs::path& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 0777;
    };

    ::chmod(temp.path().c_str(), 0755);
    const fs::path fresh = temp / "share" / "com.zorvr.helper";
    ASSERT_TRUE(make_private_folder(fresh));
    EXPECT_EQ(mode(fresh), 0700u);
    EXPECT_EQ(mode(fresh.parent_path()), 0700u);
    EXPECT_EQ(mode(temp.path()), 0755u);  // a parent that exists is left as it is

    const fs::path open = temp / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(make_private_folder(open));
    EXPECT_EQ(mode(open), 0700u);

    fs::create_directory_symlink(open, temp / "link");
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(make_private_folder(temp / "link"));
    EXPECT_EQ(mode(open), 0755u);  // a link the user made is followed by nothing here

    test::write_bytes(temp / "file", "x");
    const auto on_file = make_private_folder(temp / "file");
    ASSERT_FALSE(on_file);
    EXPECT_EQ(on_file.error(), "Not a directory (os error 20)");
    ::umask(old_mask);
}

}  // namespace
}  // namespace zorv::app
