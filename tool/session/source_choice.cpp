/*
 * Picks the session's source from the option mode, then reports which port that source reads.
 * portRead() looks at the session before the options, so it has to follow configureSource(): until
 * then the session has no feed to name.
 */
#include "session/source_choice.h"

#include <iostream>

#include "evdev/uinput_device.h"
#include "session/feed_path.h"
#include "shown_name.h"

namespace elo::tool {

LineOrFeed configureSource(const ToolOptions &options, StreamSession &session, const std::string &path) {
    if (options.mode == Mode::Feed) {
        LineOrFeed source;
        source.configuration = session.configureFeed(options.feedPath);
        source.feedPath = options.feedPath;
        return source;
    }
    if (options.mode == Mode::Device) {
        return configureLineOrFeed(session, path, runtimeDirectory());
    }
    LineOrFeed source;
    source.configuration = session.configure(path);
    return source;
}

std::string portRead(const ToolOptions &options, StreamSession &session) {
    // The feed is asked first because in Device mode configureLineOrFeed() may have ended on one;
    // the publisher's header then names the port, whatever path was given.
    if (const runtime::FeedDevice *feed = session.feed(); feed != nullptr) {
        return feed->header().device;
    }
    return options.mode == Mode::Device ? options.devicePath : "";
}

void noticeTouchscreenRead(const std::string &port) {
    if (!port.empty()) {
        // A line of the run's own account, as the calibration's steps are: not a notice of trouble.
        std::cerr << "Reading " << runtime::shownInText(port) << ", whose touchscreen is \""
                  << evdev::touchscreenNameFor(port) << "\".\n"
                  << std::flush;
    }
}

}  // namespace elo::tool
