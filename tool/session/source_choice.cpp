#include "session/source_choice.h"

#include "session/feed_path.h"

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

}  // namespace elo::tool
