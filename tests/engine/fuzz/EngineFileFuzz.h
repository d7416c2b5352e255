// The engine's readers of its files over arbitrary content: the store's
// loading and re-reading, and a project file's registration test and its
// loading for a download. Shared by the libFuzzer target and the corpus test.
//
// Input: byte 0 chooses the form: even, the rest is content that is packed
// as a container under the engine's word first (so that the readers behind
// the container are reached); odd, the rest is the file's bytes as they are.
#pragma once

#include <cstddef>
#include <cstdint>

int EngineFileFuzzOneInput(const uint8_t* data, size_t size);
