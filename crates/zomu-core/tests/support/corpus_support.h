#pragma once
// The samples of the corpus tests: the corpus of bench/make_corpus.sh, real executables, a recording and
// an input whose chunks change kind.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace zomu_test {

struct Sample {
    std::string name;  // for messages
    std::string file;  // a plain file name for it, unique among the samples
    Bytes data;
};

// The corpus of bench/make_corpus.sh (made in `dir` unless ZOMU_CORPUS names a folder that holds it), two
// real executables, a recording-like WAV file from sox, and one input whose chunks change kind.
inline std::vector<Sample> corpus_samples(const ScratchDir& dir) {
    std::string corpus = std::getenv("ZOMU_CORPUS") ? std::getenv("ZOMU_CORPUS") : "";
    if (corpus.empty()) {
        corpus = dir / "corpus";
        const auto made =
            run_command("bash " + zomu_test::quoted(std::string(ZOMU_SOURCE_DIR) + "/bench/make_corpus.sh") +
                        " " + zomu_test::quoted(corpus) + " >/dev/null");
        EXPECT_EQ(made.status, 0);
    }
    std::vector<Sample> out;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        out.push_back({name, name, read_all(entry.path())});
    }
    std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
    out.push_back({"/bin/bash", "bash", read_all("/bin/bash")});
    out.push_back({"/usr/bin/python3", "python3", read_all(std::filesystem::canonical("/usr/bin/python3"))});
    const auto sox = run_command("sox -V1 -n -r 44100 -b 16 -c 2 " + zomu_test::quoted(dir / "voice.wav") +
                                 " synth 6 pinknoise vol 0.3 : synth 6 pluck C3 pluck E3 fade 0 6 1");
    EXPECT_EQ(sox.status, 0);
    out.push_back({"voice.wav (sox)", "voice.wav", read_all(dir / "voice.wav")});
    Bytes mixed = read_all("/bin/bash");
    for (const char* name : {"tone.wav", "counter.bin", "random.bin"}) {
        const Bytes part = read_all(std::filesystem::path(corpus) / name);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    out.push_back({"executable, audio, counter and random bytes in one", "mixed.bin", std::move(mixed)});
    return out;
}

}  // namespace zomu_test
