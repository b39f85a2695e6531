/*
 * The EloTouch serial touch driver module: its one exported operation.
 *
 * eloConfig installs the driver into the host's record (its operations into
 * the record's slots, sink into eventSink), empties the receive ring, opens
 * the port at 9600 8N1 through the enable slot and configures the controller.
 * Result 0: configured, and the port closed again through the disable slot.
 * Result 1: the port could not be enabled or the controller did not answer;
 * the slots stay installed either way.
 */
#ifndef ELO_DRIVER_ELO_TOUCH_H
#define ELO_DRIVER_ELO_TOUCH_H

#include "input_driver.h"

#if defined(__GNUC__) || defined(__clang__)
#define ELO_EXPORT __attribute__((visibility("default")))
#else
#define ELO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

ELO_EXPORT int32_t eloConfig(InputDriverRecord *record, EventSink sink);

#ifdef __cplusplus
}
#endif

#endif /* ELO_DRIVER_ELO_TOUCH_H */
