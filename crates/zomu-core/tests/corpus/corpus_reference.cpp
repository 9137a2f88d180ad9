// The corpus tests' fixture, made once before them (see corpus_support.h):
//
//   zomu_corpus_reference samples          the samples, in the fixture's samples/ folder
//   zomu_corpus_reference reference FILE   the sequential encoder's archive of one sample, in reference/
//   zomu_corpus_reference folder           the folder of every sample and encode's archive of its bundle
//
// The corpus comes from bench/make_corpus.sh, or from the folder that ZOMU_CORPUS names. Exits 1 with a
// message on any failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus_support.h"
#include "encode.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace zomu_test;
using zomu_core::Bytes;

namespace {

void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Writes under a temporary name, then renames, so that a fixture file is either whole or missing.
void write_whole(const fs::path& p, const Bytes& data) {
    fs::create_directories(p.parent_path());
    const fs::path temporary = p.string() + ".part";
    write_all(temporary, data);
    fs::rename(temporary, p);
}

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void make_samples() {
    const fs::path dir = corpus_dir();
    fs::remove_all(dir);
    const fs::path samples = dir / "samples";
    fs::create_directories(samples);
    const char* given = std::getenv("ZOMU_CORPUS");
    if (given != nullptr && *given != '\0') {
        for (const std::string& file : names_in(given)) fs::copy_file(fs::path(given) / file, samples / file);
    } else {
        const auto made =
            run_command("bash " + quoted(std::string(ZOMU_SOURCE_DIR) + "/bench/make_corpus.sh") + " " +
                        quoted(samples.string()) + " >/dev/null");
        must(made.status == 0, "bench/make_corpus.sh failed");
    }
    must(names_in(samples) == MADE_CORPUS, "the corpus holds other files than corpus_support.h lists");
    fs::copy_file("/bin/bash", samples / "bash");
    fs::copy_file(fs::canonical("/usr/bin/python3"), samples / "python3");
    const auto sox =
        run_command("sox -V1 -n -r 44100 -b 16 -c 2 " + quoted((samples / "voice.wav").string()) +
                    " synth 6 pinknoise vol 0.3 : synth 6 pluck C3 pluck E3 fade 0 6 1");
    must(sox.status == 0, "sox failed");
    Bytes mixed = read_all("/bin/bash");
    for (const char* name : {"tone.wav", "counter.bin", "random.bin"}) {
        const Bytes part = read_all(samples / name);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    write_whole(samples / "mixed.bin", mixed);
    std::vector<std::string> expected;
    for (const Sample& s : corpus_samples()) expected.push_back(s.file);
    std::sort(expected.begin(), expected.end());
    must(names_in(samples) == expected, "the samples folder holds other files than corpus_samples lists");
}

void make_reference(const std::string& file) {
    for (const Sample& s : corpus_samples()) {
        if (s.file == file) {
            write_whole(reference_path(s), zomu_core::encode_sequential(read_fixture(sample_path(s))));
            return;
        }
    }
    throw std::runtime_error("no sample is named " + file);
}

// Some samples go in a subfolder, so that the walk goes down and back up between members.
void make_folder() {
    const fs::path folder = corpus_folder();
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder / "nested");
    const std::vector<Sample> samples = corpus_samples();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        fs::copy_file(sample_path(samples[i]), (i % 3 == 1 ? folder / "nested" : folder) / samples[i].file);
    }
    std::vector<zomu_core::BundleEntry> entries;
    entries_of(folder, "corpus_folder", entries);
    must(entries.size() == samples.size() + 2, "the folder's walk missed an entry");  // and the two folders
    write_whole(corpus_folder_reference(), zomu_core::encode(zomu_core::pack(entries)));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 1 && args[0] == "samples") {
            make_samples();
        } else if (args.size() == 2 && args[0] == "reference") {
            make_reference(args[1]);
        } else if (args.size() == 1 && args[0] == "folder") {
            make_folder();
        } else {
            std::fprintf(stderr, "usage: zomu_corpus_reference samples | reference FILE | folder\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zomu_corpus_reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
