// The one way of a touch through the tool, from the driver's event to every output.
//
//   driver event + its time
//     --> 1 sample:       the event and its time become a TouchSample; the event is kept as the
//                         controller's, untouched, for every output
//     --> 2 orientation:  swap, then invert                       } TouchTransform, on the
//     --> 3 calibration:  the affine matrix, clamped to 0..4095   } controller's 12-bit range
//     --> 4 stages:       each in the order it was added; the filters' order is filterStages()
//                         (touch/filters.h); a stage may hold a sample back
//     --> 5 outputs:      every sink in the order it was added (text or JSON lines, the evdev
//                         device, calibrate, a window), each sees the same samples
//
// The order is fixed here and nowhere else: an output never transforms a point itself, it takes
// sample.point as the pipeline made it (or, for the lines of a run that changes no point, the
// controller's event as it stands).
//
// Every stage speaks one protocol: take, wakeAt, wake, end. A stage that holds a sample back (a
// lift waiting out a bounce, a spike held for one report) says when it wants to be looked at
// again through wakeAt(); the run loop sleeps until the earliest of those times (or a byte, a
// stop) and then calls wake(). When nothing is held, no stage asks, and the loop sleeps without
// a timeout.
//
// Pure: no I/O, no clock of its own, no threads. Times are microseconds on the run's clock,
// monotonic over the whole run (every connection of a --reconnect run included). Feed it from one
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "input_driver.h"
#include "touch/sample.h"
#include "touch/transform.h"

namespace elo::touch {

// Where samples go: the next stage, or an output.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    // One sample. An output that cannot take it throws; the run then stops and its error is
    // reported once.
    virtual void take(const TouchSample &sample) = 0;
    // The stream ended at `micros` (the line went away, a stop, the source's end); after every
    // held sample has been handed on. An output lifts a contact it holds here.
    virtual void end(uint64_t /*micros*/) {}
};

// A stage: takes samples and hands on none, one or several, now or when woken. A stage that
// holds a sample hands on the sample itself (its time and its controller's event), with the
// point it makes of it.
class TouchStage {
public:
    virtual ~TouchStage() = default;
    // One sample in; whatever is due goes to `next` at once.
    virtual void take(const TouchSample &sample, SampleSink &next) = 0;
    // When the stage wants wake() to be called, or nullopt while it holds nothing.
    virtual std::optional<uint64_t> wakeAt() const { return std::nullopt; }
    // Called at (or just after) the time wakeAt() named; `micros` is the time now.
    virtual void wake(uint64_t /*micros*/, SampleSink & /*next*/) {}
    // The stream ended: hand on or drop what is held, and start afresh for the next stream.
    virtual void end(uint64_t /*micros*/, SampleSink & /*next*/) {}
};

// Hands a stage's held samples on to `next` in order, and leaves `held` empty with its storage
// kept for the next hold. They are taken out first: an output that throws must not leave samples
// behind to go out twice.
void handOnHeld(std::vector<TouchSample> &held, SampleSink &next);

class TouchPipeline {
public:
    explicit TouchPipeline(TouchTransform transform = {});
    ~TouchPipeline();
    TouchPipeline(const TouchPipeline &) = delete;
    TouchPipeline &operator=(const TouchPipeline &) = delete;

    // A stage, after those added before it. Set up before the stream starts.
    void addStage(std::unique_ptr<TouchStage> stage);
    // An output, after those added before it; it must outlive the pipeline's use.
    void addOutput(SampleSink &output);

    // The driver's event at `micros`: steps 1 to 5. What fell due in a stage by that time leaves
    // first, and what falls due at once after it (a hold of no time) leaves with it.
    void push(const TouchEvent &event, uint64_t micros);
    // A sample made before the pipeline (a stream written as points and times): steps 4 and 5
    // alone, with what fell due handed on around it as for push().
    void pushSample(const TouchSample &sample);
    // The earliest time a stage asked to be woken, or nullopt when none holds anything.
    std::optional<uint64_t> nextWake() const;
    // Wakes every stage whose time has come by `micros`, first to last: what one stage lets go
    // of may fall due at once in the next.
    void wake(uint64_t micros);
    // The stream ended: the stages hand on what they hold, first to last, then every output's end().
    void end(uint64_t micros);

    const TouchTransform &transform() const { return transform_; }
    // A new orientation and calibration, as one, for the samples from the next push() on (the
    // config read again): no sample meets the one's new value with the other's old. On the
    // feeding thread, between two pushes; what the stages hold keeps the point it was given.
    void setTransform(const TouchTransform &transform) { transform_ = transform; }

    // Steps 1 to 3 alone: the sample before any stage.
    static TouchSample sample(const TouchTransform &transform, const TouchEvent &event, uint64_t micros);

private:
    class Link;
    TouchTransform transform_;
    std::vector<std::unique_ptr<TouchStage>> stages_;
    std::vector<SampleSink *> outputs_;
    // links_[k] hands a sample to stage k, and the one past the last stage to every output:
    // push() enters at links_[0], stage k hands on into links_[k + 1].
    std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace elo::touch
