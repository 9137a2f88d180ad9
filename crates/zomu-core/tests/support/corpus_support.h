#pragma once
// The samples of the corpus tests: the corpus of bench/make_corpus.sh, real executables, a recording and
// an input whose chunks change kind.
//
// The work that every corpus test would repeat is done once, before them, by zomu_corpus_reference (the CTest
// fixture `corpus`, in the build's `corpus` folder): the samples themselves, the sequential encoder's archive
// of each, and the folder of every sample with the whole-buffer codec's archive of its bundle. The tests read
// these and compare every other path with them, one test per sample, so that `ctest -j` spreads them.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace zomu_test {

struct Sample {
    std::string name;  // for messages
    std::string file;  // a plain file name for it, unique among the samples
};

// What bench/make_corpus.sh makes, in name order: the fixture fails if it makes anything else, so that no
// sample of the corpus goes untested.
inline const std::vector<std::string> MADE_CORPUS = {
    "counter.bin", "git.elf", "random.bin", "text.txt", "text_man_licenses.txt", "tone.wav", "zeros.bin"};

// Every sample, in the order of the folder test's layout.
inline std::vector<Sample> corpus_samples() {
    std::vector<Sample> out;
    for (const std::string& file : MADE_CORPUS) out.push_back({file, file});
    out.push_back({"/bin/bash", "bash"});
    out.push_back({"/usr/bin/python3", "python3"});
    out.push_back({"voice.wav (sox)", "voice.wav"});
    out.push_back({"executable, audio, counter and random bytes in one", "mixed.bin"});
    return out;
}

// The sample's file name as a test name: letters and digits only.
inline std::string test_name_of(const std::string& file) {
    std::string out = file;
    for (char& c : out) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) c = '_';
    }
    return out;
}

// The fixture's folder (ZOMU_CORPUS_DIR, set by the build) and what it holds.
inline std::filesystem::path corpus_dir() {
    return ZOMU_CORPUS_DIR;
}
inline std::filesystem::path sample_path(const Sample& s) {
    return corpus_dir() / "samples" / s.file;
}
inline std::filesystem::path reference_path(const Sample& s) {
    return corpus_dir() / "reference" / (s.file + ".zomu");
}
// The folder of every sample (some of them in a subfolder), and encode's archive of its bundle.
inline std::filesystem::path corpus_folder() {
    return corpus_dir() / "folder" / "corpus_folder";
}
inline std::filesystem::path corpus_folder_reference() {
    return corpus_dir() / "folder" / "corpus_folder.expected";
}

// A file of the fixture, or a failure that says how to make it.
inline Bytes read_fixture(const std::filesystem::path& p) {
    if (!std::filesystem::exists(p)) {
        throw std::runtime_error(p.string() +
                                 " is missing: the CTest fixture `corpus` makes it (ctest -L corpus, or "
                                 "ctest -R 'corpus_(samples|reference|folder)' before running a corpus test "
                                 "binary by hand)");
    }
    return read_all(p);
}

}  // namespace zomu_test
