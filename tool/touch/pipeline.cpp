/*
 * Carries touch events through a chain of stages to the outputs, with the caller supplying the
 * time. Each event becomes a sample that enters at the first link; each stage passes its results
 * to the link after it, and the last link feeds the outputs. Stages that hold samples release them
 * when woken or at the end.
 */
#include "touch/pipeline.h"

namespace elo::touch {

// The list is emptied before anything goes on, and the last swap gives it back its storage.
// Nothing may be added to it during the loop, as that swap would discard it.
void handOnHeld(std::vector<TouchSample> &held, SampleSink &next) {
    std::vector<TouchSample> leaving;
    leaving.swap(held);
    for (const TouchSample &sample : leaving) {
        next.take(sample);
    }
    leaving.clear();
    held.swap(leaving);
}

// Hands a sample on to stage `index`, or past the last stage to every output.
class TouchPipeline::Link : public SampleSink {
public:
    Link(TouchPipeline &pipeline, std::size_t index) : pipeline_(pipeline), index_(index) {}

    void take(const TouchSample &sample) override {
        if (index_ < pipeline_.stages_.size()) {
            pipeline_.stages_[index_]->take(sample, *pipeline_.links_[index_ + 1]);
            return;
        }
        for (SampleSink *output : pipeline_.outputs_) {
            output->take(sample);
        }
    }

private:
    TouchPipeline &pipeline_;
    std::size_t index_;
};

TouchPipeline::TouchPipeline(TouchTransform transform) : transform_(transform) {
    links_.push_back(std::make_unique<Link>(*this, 0));
}

TouchPipeline::~TouchPipeline() = default;

void TouchPipeline::addStage(std::unique_ptr<TouchStage> stage) {
    stages_.push_back(std::move(stage));
    // There is one link more than stages: after the first stage is added, link 1 leads to the
    // outputs, and adding a second makes it lead there instead.
    links_.push_back(std::make_unique<Link>(*this, stages_.size()));
}

void TouchPipeline::addOutput(SampleSink &output) {
    outputs_.push_back(&output);
}

TouchSample TouchPipeline::sample(const TouchTransform &transform, const TouchEvent &event, uint64_t micros) {
    return TouchSample{micros, event, transform.apply(event)};
}

void TouchPipeline::push(const TouchEvent &event, uint64_t micros) {
    pushSample(sample(transform_, event, micros));
}

void TouchPipeline::pushSample(const TouchSample &sample) {
    // Samples already due go out ahead of this newer one; the second wake releases what the sample
    // itself made due, such as a touch-down held for 0 ms.
    wake(sample.micros);
    links_[0]->take(sample);
    wake(sample.micros);
}

std::optional<uint64_t> TouchPipeline::nextWake() const {
    std::optional<uint64_t> earliest;
    for (const auto &stage : stages_) {
        const std::optional<uint64_t> at = stage->wakeAt();
        if (at && (!earliest || *at < *earliest)) {
            earliest = at;
        }
    }
    return earliest;
}

void TouchPipeline::wake(uint64_t micros) {
    // Going front to back lets a later stage receive what an earlier one releases before its own
    // wake time is read.
    for (std::size_t k = 0; k < stages_.size(); ++k) {
        const std::optional<uint64_t> at = stages_[k]->wakeAt();
        if (at && *at <= micros) {
            stages_[k]->wake(micros, *links_[k + 1]);
        }
    }
}

void TouchPipeline::end(uint64_t micros) {
    // Ending in order sends each stage's last samples through the later stages before those end,
    // and the outputs end last.
    for (std::size_t k = 0; k < stages_.size(); ++k) {
        stages_[k]->end(micros, *links_[k + 1]);
    }
    for (SampleSink *output : outputs_) {
        output->end(micros);
    }
}

}  // namespace elo::touch
