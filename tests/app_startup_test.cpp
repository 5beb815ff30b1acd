// What the app reads from its environment at start: the DevTools address the web engine would
// open, the display it cannot do without, and the home and data folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/startup/desktop_session.h"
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

TEST(NoDesktopSession, SaysWhyNoWindowCouldOpen) {
    const std::string session = "ZORV Helper needs a desktop session: ";
    const std::string advice =
        ". Start it from the desktop, or with xvfb-run on a computer without one.";
    const struct {
        DisplayEnvironment environment;
        std::string why;
    } rows[] = {
        {{}, "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)"},
        {{.display = ":0"}, "the display \":0\" does not answer"},
        {{.wayland_display = "wayland-0"}, "the display \"wayland-0\" does not answer"},
        {{.display = ":0", .wayland_display = "wayland-0"}, "the display \":0\" does not answer"},
        {{.display = ":0", .wayland_display = "wayland-0", .qt_platform = "wayland;xcb"},
         "the display \"wayland-0\" does not answer"},
        {{.display = ":0", .qt_platform = "xcb:nograb"}, "the display \":0\" does not answer"},
        {{.qt_platform = "xcb"}, "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)"},
        {{.display = ":0", .qt_platform = "nonesuch"},
         "the window system \"nonesuch\" named in QT_QPA_PLATFORM could not be started"},
        {{.qt_platform = "eglfs;vnc"},
         "the window system \"eglfs;vnc\" named in QT_QPA_PLATFORM could not be started"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(no_desktop_session_message(row.environment), session + row.why + advice)
            << row.why;
}

TEST(NoDesktopSession, ReadsTheVariablesOfTheProcess) {
    ScopedVariable display("DISPLAY", ":7");
    ScopedVariable wayland("WAYLAND_DISPLAY", "");
    ScopedVariable platform("QT_QPA_PLATFORM", nullptr);
    const DisplayEnvironment read = current_display_environment();
    EXPECT_EQ(read.display, ":7");
    EXPECT_EQ(read.wayland_display, std::nullopt);  // empty is as good as unset
    EXPECT_EQ(read.qt_platform, std::nullopt);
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

TEST(MakePrivateFolder, AFolderOpenToItsGroupOrToOthersIsClosedToBoth) {
    test::TempDir temp;
    const fs::path folder = temp / "com.zorvr.helper";
    fs::create_directory(folder);
    for (const mode_t open : {0750, 0770, 0710, 0740, 0705, 0701, 0755, 0777, 02770}) {
        ASSERT_EQ(::chmod(folder.c_str(), open), 0);
        ASSERT_TRUE(make_private_folder(folder));
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "was " << std::oct << open;
    }
}

}  // namespace
}  // namespace zorv::app
