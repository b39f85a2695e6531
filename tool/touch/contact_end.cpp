/*
 * Passes samples on unchanged and remembers the latest, from which end() builds a lift.
 */
#include "touch/contact_end.h"

#include <algorithm>

#include "touch/contact.h"

namespace elo::touch {

void ContactEnd::take(const TouchSample &sample, SampleSink &next) {
    contactOut_ = sample.point.touching;
    lastOut_ = sample;
    next.take(sample);
}

void ContactEnd::end(uint64_t micros, SampleSink &next) {
    if (!contactOut_) {
        return;
    }
    // Cleared before the lift goes out, so a repeated end() sends nothing more.
    contactOut_ = false;
    TouchSample lift = lastOut_;
    lift.micros = std::max(micros, lastOut_.micros);
    next.take(liftAt(lift, lastOut_.point));
}

}  // namespace elo::touch
