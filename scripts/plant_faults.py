#!/usr/bin/env python3
"""Plants faults one at a time in a checkout and says which the tests catch.

    scripts/plant_faults.py CHECKOUT [NAME-PREFIX ...]

CHECKOUT is a clone or worktree where scripts/install-deps.sh has run and the default build is
configured; never the one you work in: each fault is written into its sources, built, and taken
out again. For each fault: the build, then the tests that should see it (a ctest -R pattern);
"caught" when the build or a test fails. A fault whose text is no longer in the code is reported
as such: the list follows the code.
"""
import pathlib
import subprocess
import sys
import time

# (what a user would meet, file, text, text with the fault, tests that must catch it)
FAULTS = [
    ('expiry timer on any screen',
     'web/assets/main.js',
     "if (currentScreen === 'ready' && codeShown === code)",
     'if (codeShown === code)',
     'Page.InChromium'),
    ('open events never cleared',
     'src/app/window/open_events.cpp',
     'open_(std::exchange(gathered_, {}))',
     'open_(gathered_)',
     'App.theSystemsOpenEvents'),
    ('renderer restart leaves preparations running',
     'src/app/page_link/preparations.cpp',
     '        running.stop->request();\n        running.promise.future().cancel();',
     '        running.promise.future().cancel();',
     'App.aRenderer'),
    ('no stop check before transfer start',
     'src/app/page_link/command.cpp',
     '    if (stop.requested()) return fail(prep::kStoppedMessage);\n\n    transfer::StartOptions',
     '\n    transfer::StartOptions',
     'AppDataFolder\\.|RunPrepareSelection\\.|App.closingDuring|App.aRenderer|App.CloseDuring|App.Terminated'),
    ('no stop check after transfer start',
     'src/app/page_link/command.cpp',
     '    if (stop.requested()) {\n        // The stop came',
     '    if (false) {\n        // The stop came',
     'AppDataFolder\\.|RunPrepareSelection\\.|App.closingDuring|App.aRenderer|App.CloseDuring|App.Terminated'),
    ('about:blank keeps the bridge',
     'src/app/page_link/page_bridge.cpp',
     '    if (!is_the_page) {\n        state_ = PageState::Elsewhere;',
     '    if (!is_the_page) {\n',
     'App.aDocumentThat|App.theBridgeTakes'),
    ('prepareSelection ignores trust',
     'src/app/page_link/page_bridge.cpp',
     'QFuture<QJsonObject> PageBridge::prepareSelection(const QJsonValue& paths) {\n    if (!takes_calls()) return {};',
     'QFuture<QJsonObject> PageBridge::prepareSelection(const QJsonValue& paths) {',
     'App.aDocumentThat|App.theBridgeTakes'),
    ('pageReady ignores trust',
     'src/app/page_link/page_bridge.cpp',
     '    if (state_ != PageState::Loading) return;\n    state_ = PageState::Listening;',
     '    if (state_ == PageState::Closing) return;\n    state_ = PageState::Listening;',
     'App.aDocumentThat|App.theBridgeTakes'),
    ('drags accepted before the page listens',
     'src/app/window/drop_filter.cpp',
     '!bridge.page_is_ready() || ',
     '',
     'App.dragsBefore'),
    ('showScreen keeps the drag mark',
     'web/assets/main.js',
     "        $(id).hidden = id !== name;\n    document.body.classList.remove('dragging');",
     '        $(id).hidden = id !== name;',
     'Page.InChromium'),
    ('SIGTERM not caught',
     'src/app/startup/quit_signals.cpp',
     '{SIGTERM, SIGINT, SIGHUP}',
     '{SIGINT, SIGHUP}',
     'App.Terminated'),
    ('no stop check after the manifest write',
     'src/prep/prepare.cpp',
     '    // flushed; once renamed, the gallery is finished.\n    if (stop.requested()) return fail(clean_up(kStoppedMessage, staging, hooks));',
     '',
     'PrepareStop\\.|StopDuringADecode\\.'),
    ('new parent folders 0755',
     'src/app/startup/user_data_folder.cpp',
     '::mkdir(folder.c_str(), 0700)',
     '::mkdir(folder.c_str(), 0755)',
     'MakePrivateFolder\\.|RemoteDebugging\\.|RenderPath\\.|UserEnvironment\\.|AppDataFolder\\.|RunPrepareSelection\\.'),
    ('socket owner not checked when sending',
     'src/app/one_instance/instance_claim.cpp',
     ' || info.st_uid != ::getuid())\n        return HandOver::NoInstance;',
     ')\n        return HandOver::NoInstance;',
     'ClaimInstance\\.|HandOver\\.|HandOverMessage\\.|InstanceLock\\.|InstancePlaces\\.|PeerIsThisUser\\.'),
    ('peer not checked when listening',
     'src/app/one_instance/instance_server.cpp',
     'if (closed_ || !peer_is_this_user(static_cast<int>(connection->socketDescriptor()))) {',
     'if (closed_) {',
     'App.theSocketsPlace|ClaimInstance\\.|HandOver\\.|HandOverMessage\\.|InstanceLock\\.|InstancePlaces\\.|PeerIsThisUser\\.|App.OneInstance|App.aSecondStart'),
    ('percent escape read past the end',
     'src/app/page_link/page_path.cpp',
     'if (i + 2 >= text.size()) return std::nullopt;',
     'if (i + 2 > text.size()) return std::nullopt;',
     'FindPathByText\\.|LocalFileUrlPath\\.|OpenArguments\\.|PathForPage\\.|PathFromPage\\.'),
    ('the whole argv to Qt',
     'src/app/run.cpp',
     'QApplication application(qt_argc, qt_argv);',
     '(void)qt_argc; (void)qt_argv; QApplication application(argc, argv);',
     'App.FileNames'),
    ('-- not the end of options',
     'src/app/startup/open_arguments.cpp',
     '!options_ended && argument == "--"',
     'false && argument == "--"',
     'OpenArguments\\.|App.FileNames'),
    ("the window's close leaves the listener",
     'src/app/window/desktop_app.cpp',
     '    QObject::connect(&window_, &MainWindow::closing, &server, &InstanceServer::close);\n',
     '',
     'App.aSecondStart|App.OneInstance'),
    ('hand-over of a sender that gave up acted on',
     'src/app/one_instance/instance_server.cpp',
     'return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);',
     '(void)peeked; return false;',
     'ClaimInstance\\.|HandOver\\.|HandOverMessage\\.|InstanceLock\\.|InstancePlaces\\.|PeerIsThisUser\\.|App.OneInstance|App.aSecondStart'),
    ('no cap on paths',
     'src/app/one_instance/hand_over.cpp',
     'if (entries.size() > kHandOverMaxPaths)',
     'if (false && entries.size() > kHandOverMaxPaths)',
     'ClaimInstance\\.|HandOver\\.|HandOverMessage\\.|InstanceLock\\.|InstancePlaces\\.|PeerIsThisUser\\.|App.OneInstance'),
    ('file: scheme case-sensitive',
     'src/app/page_link/page_path.cpp',
     'if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;',
     'if (text[i] != lower[i]) return false;',
     'FindPathByText\\.|LocalFileUrlPath\\.|OpenArguments\\.|PathForPage\\.|PathFromPage\\.|MakePrivateFolder\\.|RemoteDebugging\\.|RenderPath\\.|UserEnvironment\\.'),
    ('whatever stands at the socket path kept',
     'src/app/one_instance/instance_server.cpp',
     '    std::filesystem::remove_all(socket, ignored);',
     '    (void)ignored;',
     'App.theSocketsPlace|ClaimInstance\\.|HandOver\\.|HandOverMessage\\.|InstanceLock\\.|InstancePlaces\\.|PeerIsThisUser\\.|App.OneInstance'),
    ('opened selections dropped with the page',
     'src/app/page_link/page_bridge.cpp',
     '    preparations_.end_page();\n',
     '    preparations_.end_page();\n    opened_.clear();\n',
     'App.aRenderer'),
    ('no cap on renderer reloads',
     'src/app/window/renderer_restarts.h',
     'kLimit = 3;',
     'kLimit = 1000;',
     'App.aPageThatKeeps'),
    ('QT_OPENGL=software ignored',
     'src/app/startup/render_path_choice.cpp',
     'if (lower_case(environment.qt_opengl) == "software") return RenderPath::Software;',
     '',
     'MakePrivateFolder\\.|RemoteDebugging\\.|RenderPath\\.|UserEnvironment\\.|App.window'),
    ('picker answer bypasses the path adapter',
     'src/app/page_link/page_bridge.cpp',
     'value = {{"path", path_to_page(*path)}};',
     'value = {{"path", chosen.first().toLocalFile()}};',
     'App.aFolderChosen|App.folderPicker'),
    ('counted when written, not acknowledged',
     'src/transfer/serve.cpp',
     'unacknowledged_[done].end <= acknowledged',
     'unacknowledged_[done].end <= written_',
     'Activity\\.'),
    ('a repeat counted twice',
     'src/transfer/phone_tally.cpp',
     '    if (bit) return;\n',
     '',
     'Activity\\.'),
    ('all sent one photo early',
     'src/app/page_link/transfer_status.cpp',
     'return phone.images_received >= total;',
     'return phone.images_received + 1 >= total;',
     'PhonesMayNeedIt\\.|TransferStatus\\.|App.theStatusLine'),
    ('notifications while in front',
     'src/app/window/desktop_app.cpp',
     'if (!window_.isActiveWindow()) notifier_.show',
     'notifier_.show',
     'AppServices'),
    ('awake never released',
     'src/app/window/desktop_app.cpp',
     '    } else {\n        awake_.release();\n    }',
     '    }',
     'AppServices'),
    ('change time ignored',
     'src/prep/file_state.cpp',
     'nanoseconds(modified), nanoseconds(changed)}',
     'nanoseconds(modified), 0}',
     'FileSystemTimes\\.|PreviewReuse\\.'),
    ('a fresh record trusted',
     'src/prep/file_state.cpp',
     'return settled_time(state.mtime_ns) && settled_time(state.ctime_ns);',
     '(void)settled_time; return true;',
     'FileSystemTimes\\.|PreviewReuse\\.'),
    ('an edited preview reused',
     'src/prep/place_preview.cpp',
     'S_ISREG(info.st_mode) && file_state(info) == recorded;',
     'S_ISREG(info.st_mode) && (void(recorded), true);',
     'FileSystemTimes\\.|PreviewReuse\\.'),
    ('coarse file systems trusted',
     'src/prep/file_state.cpp',
     '        if (type == unreliable) return false;',
     '        (void)unreliable;',
     'FileSystemTimes\\.|PreviewReuse\\.'),
]


def run(checkout, *command):
    return subprocess.run(command, cwd=checkout, capture_output=True, text=True, errors="replace")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    checkout = pathlib.Path(sys.argv[1]).resolve()
    wanted = sys.argv[2:]
    caught = planted = 0
    for name, file, text, faulty, tests in FAULTS:
        if wanted and not any(name.startswith(prefix) for prefix in wanted):
            continue
        path = checkout / file
        original = path.read_text()
        if text not in original:
            print(f"not planted (its text is gone): {name}", flush=True)
            continue
        started = time.monotonic()
        path.write_text(original.replace(text, faulty))
        try:
            built = run(checkout, "cmake", "--build", "--preset", "default", "-j2")
            if built.returncode != 0:
                verdict = "caught by the build"
            else:
                tested = run(checkout, "ctest", "--preset", "default", "-R", tests)
                summary = [line for line in tested.stdout.splitlines() if "tests passed" in line]
                if not summary:
                    verdict = "NO TEST RAN"
                else:
                    verdict = ("caught" if tested.returncode != 0 else "SURVIVED") + ": " + summary[0]
        finally:
            path.write_text(original)
        planted += 1
        caught += verdict.startswith("caught")
        print(f"{verdict} [{time.monotonic() - started:.0f} s] {name}", flush=True)
    run(checkout, "cmake", "--build", "--preset", "default", "-j2")
    print(f"{caught} of {planted} faults caught")


if __name__ == "__main__":
    main()
