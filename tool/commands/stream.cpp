// elo-touch with no subcommand: configures the controller through the driver module and prints
// its touches, publishes them as a virtual touchscreen or draws them in a window (view), from a
// real tty, from the built-in simulator, from a recording or from a running elo-touch's feed.

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/commands.h"
#include "commands/view.h"
#include "config/config.h"
#include "errors.h"
#include "evdev/evdev_translation.h"
#include "evdev/uinput_device.h"
#include "feed/publisher.h"
#include "log_channel.h"
#include "options/options.h"
#include "output/output.h"
#include "recording.h"
#include "screen/display.h"
#include "screen/display_loss.h"
#include "screen/screen_layout.h"
#include "screen/terminal_answers.h"
#include "screen/view_screen.h"
#include "session/beside_window.h"
#include "session/config_reload.h"
#include "session/connection.h"
#include "session/feed_path.h"
#include "session/line_or_feed.h"
#include "session/reconnect.h"
#include "session/session.h"
#include "session/source_choice.h"
#include "stop_signals.h"
#include "touch/filters.h"
#include "touch/pipeline.h"

namespace elo::tool {
namespace {

// --replay: the whole file is looked through first, record by record, so a
// fault before its end stops the replay before anything is played; then it
// plays again record by record, in memory that does not grow with the file.
// A damaged tail (a recording cut off) is played up to its last whole record
// and then named in one line. A file that no longer holds the records the look
// through found (cut short or written over while it plays) ends the replay as
// a failure, in one line, with what was played of it.
int replayFile(const ToolOptions &options, StreamSession &session) {
    std::string error;
    const std::unique_ptr<runtime::RecordingFile> file =
        runtime::RecordingFile::open(options.replayPath, &error);
    if (!file) {
        return fail(kExitDevice, error);
    }
    const runtime::RecordingCheck check =
        runtime::checkRecording(file->reader(), [] { return runtime::receivedStopSignal() != 0; });
    if (check.stopped) {
        return kExitOk;
    }
    if (!check.readError.empty()) {
        return fail(kExitDevice, check.readError);
    }
    if (check.fault && !check.fault->tail) {
        return fail(kExitDevice, options.replayPath + ": " + check.fault->message());
    }
    runtime::RecordingReader reader = file->reader();
    uint64_t played = 0;
    bool cutShort = false;  // the play ended before the records the check read
    const int configured =
        configurationExit(session.configureReplay([&]() -> std::optional<runtime::RunView> {
            // No further than the check went: the file may have grown since.
            if (played == check.runs) {
                return std::nullopt;
            }
            if (reader.next() != runtime::RecordingReader::Step::Run) {
                cutShort = true;
                return std::nullopt;
            }
            ++played;
            return reader.run();
        }));
    if (configured >= 0) {
        return configured;
    }
    const runtime::RunResult result = session.stream();
    const int streamed = streamExit(result);
    if (streamed != kExitOk) {
        return streamed;
    }
    if (cutShort) {
        const std::string what = reader.readError().empty()
                                     ? options.replayPath + ": changed while it was replayed"
                                     : reader.readError();
        return fail(kExitDevice, what + ": played " + std::to_string(played) + " of the " +
                                     std::to_string(check.runs) + " records it held when checked");
    }
    if (check.fault && result.end == runtime::RunEnd::SourceFinished) {
        return fail(kExitDevice, options.replayPath + ": damaged tail at offset " +
                                     std::to_string(check.fault->offset) + " (" + check.fault->reason +
                                     "): played the " + std::to_string(played) + " whole records before it");
    }
    return kExitOk;
}

// The session's streaming, once it is set up: the recording replayed, the device with its
// reconnections, or one attempt: on the line, on a feed (--feed), or on the feed of a line that
// a running elo-touch holds.
int streamAll(const ToolOptions &options, StreamSession &session, const std::string &path) {
    if (options.mode == Mode::Replay) {
        return replayFile(options, session);
    }
    if (options.reconnect) {
        return streamReconnecting(session, path);
    }
    const Configuration configured = configureSource(options, session, path).configuration;
    const int failed = configurationExit(configured, options.mode == Mode::Device ? path : "");
    if (failed >= 0) {
        return failed;
    }
    if (options.view) {
        noticeTouchscreenRead(portRead(options, session));
    }
    return streamExit(session.stream());
}

// The requests of the feed's readers to read the calibration again. A reader
// may ask thousands of times a second; the first request since the last
// reload is said, and the reload that answers them says how many it answers,
// so that a flood of requests is two lines per reload, not one per request.
// Both are said under one lock, which no write waits under (a notice only
// queues its line), so that the log has them in the order they happened.
class FeedReloadRequests {
public:
    // On the feed's thread, for each request.
    void asked() {
        const std::lock_guard lock(mutex_);
        if (pending_++ == 0) {
            notice("a reader of the feed asks for the calibration to be read again");
        }
    }
    // As a reload is said (on the run thread, or on the feed's for a request
    // that wants its answer): `message`, with the requests it answers when
    // there were more than one; they are forgotten.
    void answer(const std::string &message) {
        const std::lock_guard lock(mutex_);
        const uint64_t asked = std::exchange(pending_, 0);
        notice(message +
               (asked > 1 ? " (asked " + std::to_string(asked) + " times by readers of the feed)" : ""));
    }

private:
    std::mutex mutex_;
    uint64_t pending_ = 0;
};

// --publish: the controller's bytes to every reader of the feed as they come off the line; a
// reader's reload takes the path of a SIGHUP under --reload-on-hup. A feed that cannot be made
// is said once, and the touches go on without it (null then): the feed serves the tools beside
// the service, never at the cost of the service's own touches.
std::unique_ptr<runtime::FeedPublisher> publishFeed(const ToolOptions &options, const std::string &device,
                                                    TransformReload &reload, FeedReloadRequests &feedReloads,
                                                    StreamSession &session) {
    if (options.publishPath.empty()) {
        return nullptr;
    }
    runtime::FeedHeader header;
    header.device = device;
    if (!options.noCalibration) {
        header.config = std::filesystem::absolute(options.configPath).lexically_normal().string();
    }
    std::string problem;
    std::unique_ptr<runtime::FeedPublisher> feed =
        runtime::FeedPublisher::open(options.publishPath, header, &problem);
    if (!feed) {
        notice("cannot publish the touches: " + problem + "; the touches go on without the feed");
        return nullptr;
    }
    if (!options.noCalibration) {
        // A request that wants its answer (calibrate's) is read here, on the feed's thread, at
        // once, and answered. A plain one is taken up by the run thread before its next touch,
        // with every other that came meanwhile: a flood of them is one reload and two lines.
        feed->onReloadRequest(
            [&reload, &feedReloads] {
                feedReloads.asked();
                const ReloadOutcome outcome = reload.readNow();
                return runtime::FeedReloadAnswer{outcome.transform.has_value(), outcome.line};
            },
            [&feedReloads, &session] {
                feedReloads.asked();
                session.reloadRequest().request();
            });
    }
    session.observeRuns(
        [publisher = feed.get()](uint64_t, std::span<const uint8_t> bytes) { publisher->publish(bytes); });
    return feed;
}

}  // namespace

// The stream command: the touches of a device, the simulator or a recording,
// through the pipeline to the lines or the virtual touchscreen.
int runStream(const ToolOptions &options) {
    int exitCode = kExitOk;
    const std::optional<ControllerSetup> setup = prepareController(options, &exitCode);
    if (!setup) {
        return exitCode;
    }
    touch::TouchPipeline pipeline(options.transform());
    touch::addFilterStages(pipeline, options.filters);
    std::optional<ViewWindow> viewWindow;
    std::unique_ptr<screen::TouchView> view;
    std::unique_ptr<evdev::UinputTouchscreen> touchscreen;
    std::unique_ptr<evdev::TouchPublisher> publisher;
    std::unique_ptr<EventPrinter> printer;
    // A run reads the config's orientation and calibration again with --reload-on-hup at a
    // SIGHUP, or with --publish at a reader's request; never with --no-calibration.
    const bool reloads = !options.noCalibration && (options.reloadOnHup || !options.publishPath.empty());
    if (options.view) {
        viewWindow = openViewWindow(options, &exitCode);
        if (!viewWindow) {
            return exitCode;
        }
        view = std::make_unique<screen::TouchView>(pipeline.transform(), options.errorField);
        pipeline.addOutput(*view);
    } else if (options.uinput) {
        // Before the device: a desktop that cannot get the touches is told
        // so at once, not after the handshake.
        evdev::UinputSettings settings;
        settings.uinputPath = options.uinputPath;
        // Each controller's touchscreen carries its port, in its name and its phys.
        if (options.mode == Mode::Device) {
            settings.name = evdev::touchscreenNameFor(options.devicePath);
            settings.phys = options.devicePath;
        }
        touchscreen = std::make_unique<evdev::UinputTouchscreen>(settings);
        publisher = std::make_unique<evdev::TouchPublisher>(*touchscreen);
        pipeline.addOutput(*publisher);
        const std::string node = touchscreen->devnode();
        std::cerr << "elo-touch: virtual touchscreen \"" << settings.name << "\""
                  << (node.empty() ? "" : " at " + node) << std::endl;
    } else {
        // A run that may read a calibration again shows the pipeline's point from the start: the
        // lines must follow the matrix a reload brings, even when the run began without one. A
        // run that changes no point shows the controller's event as it stands.
        const bool changesPoints = options.transformed() || reloads || options.filters.anyOn();
        printer = std::make_unique<EventPrinter>(
            stdout, options.json, changesPoints ? LineShows::Point : LineShows::ControllerEvent);
        pipeline.addOutput(*printer);
    }

    SessionSettings settings = sessionSettings(options);
    // The config's orientation and calibration read again, as one, for the touches from then on:
    // with --reload-on-hup (the service's systemctl reload) at a SIGHUP, on the run thread before
    // the next touch; with --publish at a reader's request: one that wants its answer on the
    // feed's thread, which answers it, a plain one as a SIGHUP is: both are requests on the
    // session's own reloadRequest(). Without --reload-on-hup, a hang-up ends the tool as by default.
    FeedReloadRequests feedReloads;
    TransformReload reload(options.configPath, options.orientationFlags,
                           [&feedReloads](const std::string &line) { feedReloads.answer(line); });
    if (reloads) {
        settings.reload = [&reload](touch::TouchPipeline &touches, bool signalled) {
            reload.beforeSample(touches, signalled);
        };
    }
    sim::Simulator *simulator = setup->simulator.get();
    if (simulator != nullptr) {
        settings.sourceFinished = [simulator] { return simulator->finished(); };
    }
    StreamSession session(settings, *setup->module, pipeline);
    std::optional<runtime::ReloadSignal> hangUp;
    if (reloads && options.reloadOnHup) {
        hangUp.emplace(session.reloadRequest());
        std::string problem;
        if (!hangUp->install(&problem)) {
            notice(problem + ": SIGHUP ends the tool");
        }
    }
    const std::unique_ptr<runtime::FeedPublisher> feed =
        publishFeed(options, setup->path, reload, feedReloads, session);
    if (const std::optional<int> failed = session.open()) {
        return *failed;
    }

    if (view) {
        // A stop closes the window as Esc does, in the handshake, the streaming and after it.
        screen::TerminalAnswers answers(STDIN_FILENO, runtime::stopSignalDescriptor());
        // A display lost under the window stops the stream and waits for it to let the line go.
        screen::StreamBesideDisplay besideDisplay([&session] { session.requestStop(); });
        return streamBesideWindow({
            .stream =
                [&] { return besideDisplay.run([&] { return streamAll(options, session, setup->path); }); },
            .window =
                [&](const std::atomic<bool> &finished) {
                    view->run(
                        *viewWindow->window, answers, finished, [&session] { session.requestStop(); },
                        std::cerr);
                },
            .closeWindow = [&view] { view->close(); },
            .stop = [&session] { session.requestStop(); },
        });
    }
    return streamAll(options, session, setup->path);
}

}  // namespace elo::tool
