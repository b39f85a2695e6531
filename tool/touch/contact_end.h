// The last of the filters: the end of a stream with a contact still down ends that contact with
// a lift at its last point, so no output is left holding a finger that is gone.
#pragma once

#include <cstdint>

#include "touch/pipeline.h"

namespace elo::touch {

class ContactEnd final : public TouchStage {
public:
    void take(const TouchSample &sample, SampleSink &next) override;
    // The lift at `micros` or the time of the last point, whichever is later; it carries the
    // controller's event of that last point.
    void end(uint64_t micros, SampleSink &next) override;

private:
    bool contactOut_ = false;  // the last sample handed on was touching
    TouchSample lastOut_;
};

}  // namespace elo::touch
