/*
 * Turns filter settings into the ordered list of stages a pipeline runs. Each filter's own switch
 * decides whether its stage is made.
 */
#include "touch/filters.h"

#include "touch/contact_end.h"
#include "touch/debounce.h"
#include "touch/lift_handling.h"
#include "touch/smoothing.h"
#include "touch/spike_rejection.h"

namespace elo::touch {

std::vector<std::unique_ptr<TouchStage>> filterStages(const FilterSettings &settings) {
    std::vector<std::unique_ptr<TouchStage>> stages;
    // The spike distance alone also calls for this stage, since it judges touch-downs: with
    // bounceMs 0 and distance 300, both Debounce and SpikeRejection are added.
    if (settings.debounce.bounceMs > 0 || settings.debounce.minContactMs > 0 || settings.spike.distance > 0) {
        stages.push_back(std::make_unique<Debounce>(settings.debounce, settings.spike));
    }
    if (settings.spike.distance > 0) {
        stages.push_back(std::make_unique<SpikeRejection>(settings.spike));
    }
    if (settings.lift.holdMs > 0) {
        stages.push_back(std::make_unique<LiftHandling>(settings.lift));
    }
    if (settings.smoothing.minCutoffHz > 0) {
        stages.push_back(std::make_unique<Smoothing>(settings.smoothing));
    }
    // Added only behind another stage, so with every filter off the list stays empty.
    if (!stages.empty()) {
        stages.push_back(std::make_unique<ContactEnd>());
    }
    return stages;
}

void addFilterStages(TouchPipeline &pipeline, const FilterSettings &settings) {
    for (std::unique_ptr<TouchStage> &stage : filterStages(settings)) {
        pipeline.addStage(std::move(stage));
    }
}

}  // namespace elo::touch
