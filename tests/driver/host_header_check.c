/* The host interface and the module's header, compiled as C by a C host. */
#include "elo_touch.h"
#include "input_driver.h"

int32_t hostHeaderCheckSink(InputDriverRecord *record, const TouchEvent *event);

int32_t hostHeaderCheckSink(InputDriverRecord *record, const TouchEvent *event) {
    (void)record;
    return event->touching;
}
