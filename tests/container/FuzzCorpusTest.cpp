// Runs the fuzz entry point over the committed corpus and a fixed set of mutations of it, so that
// every build (also without libFuzzer) exercises the reading side on damaged input.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "TestSupport.h"
#include "fuzz/CompReadFuzz.h"

using namespace testsupport;

namespace {

std::vector<Bytes> Corpus() {
    std::vector<Bytes> all;
    for (const auto& e : std::filesystem::directory_iterator(CONTAINER_FUZZ_CORPUS))
        if (e.is_regular_file()) all.push_back(ReadFile(e.path().string()));
    std::sort(all.begin(), all.end());
    return all;
}

Bytes Mutate(Bytes b, std::mt19937& rng) {
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        switch (rng() % 5) {
            case 0:
                if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!b.empty()) b.resize(rng() % b.size());
                break;
            case 2:
                b.insert(b.begin() + static_cast<long>(b.empty() ? 0 : rng() % b.size()), static_cast<uint8_t>(rng()));
                break;
            case 3:
                if (!b.empty()) b[rng() % b.size()] = static_cast<uint8_t>(rng());
                break;
            default: {
                Bytes copy = b;  // a member after itself, then cut anywhere
                b.insert(b.end(), copy.begin(), copy.end());
                if (!b.empty()) b.resize(b.size() - rng() % (b.size() / 2 + 1));
            }
        }
    }
    return b;
}

TEST(CompReadFuzz, CorpusAndMutations) {
    std::vector<Bytes> corpus = Corpus();
    ASSERT_FALSE(corpus.empty());
    for (const auto& c : corpus) CompReadFuzzOneInput(c.data(), c.size());
    std::mt19937 rng(20240611);
    for (int i = 0; i < 4000; ++i) {
        Bytes m = Mutate(corpus[rng() % corpus.size()], rng);
        CompReadFuzzOneInput(m.data(), m.size());
    }
}

}  // namespace
