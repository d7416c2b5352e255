// The reading side of the container over arbitrary file content: the layer with both signatures,
// and the component's buffer and file modes. Shared by the libFuzzer target and the corpus test.
#pragma once

#include <cstddef>
#include <cstdint>

int CompReadFuzzOneInput(const uint8_t* data, size_t size);
