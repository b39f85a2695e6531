// The filters between the turned and calibrated points and every output, in their one order:
//
//   sample --debounce--> spike rejection --> lift handling --> smoothing --> contact end --> outputs
//
// The debounce comes first and sees the controller's reports as they came: it decides what a
// contact is (its touch-down judged for a spike, a contact of one spike report dropped, a bounce
// that comes back near the same place joined), so no later stage ever sees a contact that is not
// one. The spike rejection then drops the spikes inside a contact, before any stage takes a spike
// for the finger. The lift handling places the lift where the finger rested, past the fading
// pressure's slide, and the smoothing comes last so that it smooths only the points that will be
// shown, one contact at a time. The contact end, last of all, lifts a contact still down when the
// stream ends, at its last point. No stage holds a point longer than one report but to judge a
// touch-down or a spike, or a lift that may be a bounce.
//
// Each filter is a stage of the pipeline (touch/pipeline.h) in a file of its own, over whole
// samples: a sample it holds back goes out with the time it was touched and the controller's
// event it came with. With every filter off there is no stage at all, and each sample reaches
// the outputs as it came.
#pragma once

#include <memory>
#include <vector>

#include "touch/filter_settings.h"
#include "touch/pipeline.h"

namespace elo::touch {

// The stages the settings turn on, in the order above; none when every filter is off.
std::vector<std::unique_ptr<TouchStage>> filterStages(const FilterSettings &settings);

// Adds filterStages(settings) to the pipeline, after the stages it has.
void addFilterStages(TouchPipeline &pipeline, const FilterSettings &settings);

}  // namespace elo::touch
