// Runs the engine's fuzz entry over its committed corpus and a fixed set of
// mutations of it, so that every build exercises the file readers on
// damaged input, also without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "EngineFileFuzz.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> Corpus() {
    std::vector<Bytes> all;
    for (const auto& e : std::filesystem::directory_iterator(ENGINE_FUZZ_CORPUS)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        all.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(all.begin(), all.end());
    return all;
}

Bytes Mutate(Bytes b, std::mt19937& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps && !b.empty(); ++i) {
        switch (rng() % 4) {
            case 0: b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: b.resize(1 + rng() % b.size()); break;
            case 2: b[rng() % b.size()] = static_cast<uint8_t>(rng()); break;
            default: b.insert(b.begin() + static_cast<long>(rng() % b.size()), static_cast<uint8_t>(rng()));
        }
    }
    return b;
}

TEST(EngineFileFuzz, CorpusAndMutations) {
    const std::vector<Bytes> corpus = Corpus();
    ASSERT_GE(corpus.size(), 3u);
    for (const Bytes& c : corpus) EngineFileFuzzOneInput(c.data(), c.size());
    std::mt19937 rng(20240612);
    for (int i = 0; i < 1500; ++i) {
        const Bytes m = Mutate(corpus[rng() % corpus.size()], rng);
        EngineFileFuzzOneInput(m.data(), m.size());
    }
}

}  // namespace
