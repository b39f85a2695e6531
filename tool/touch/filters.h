// The filters between the turned and calibrated points and every output, in their one order:
//
//   sample --spike rejection--> lift handling --> debounce --> smoothing --> contact end --> outputs
//
// Spike rejection comes first so that no other stage ever sees a spike. The lift handling comes
// before the debounce, which holds each lift back for the bounce time: the lift must reach it
// while the points of the fading pressure are still held. The debounce then decides what a
// contact is (a bounce joins two contacts into one), and the smoothing comes last so that it
// smooths only the points that will be shown, one contact at a time. The contact end, last of
// all, lifts a contact still down when the stream ends, at its last point.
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
