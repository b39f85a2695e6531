// The touch path's rules, followed one byte at a time: the reference that the
// driver's processRawEvents is held against in tests, fuzzing and benchmarks.
#ifndef ELO_TESTS_REFERENCE_DECODER_H
#define ELO_TESTS_REFERENCE_DECODER_H

#include <cstdint>
#include <functional>

#include "input_driver.h"

namespace elo::testing {

using EventCallback = std::function<void(const TouchEvent &)>;

// Stores the bytes one at a time while the ring has room; with ten bytes or
// more held, takes a report when the head is 'U' 'T' and otherwise drops the
// oldest byte; repeats until every byte of the call has been through the ring.
void referenceProcess(ByteRing &ring, const uint8_t *bytes, int32_t count, const EventCallback &onEvent);

}  // namespace elo::testing

#endif  // ELO_TESTS_REFERENCE_DECODER_H
