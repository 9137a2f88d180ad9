// The jobs on the benchmark corpus, real executables and recordings: each sample archived alone, and all of
// them as one folder, give exactly the archive that the whole-buffer codec makes of the same bytes.
// Slow (the job encodes every sample, the folder three times), so it runs with the other corpus tests, one
// test per sample and per way of archiving the folder; the reference archives come from the corpus fixture.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corpus_support.h"
#include "job_support.h"
#include "jobs/job.h"
#include "zomu_core.h"

namespace zomu_gui {
namespace {

using namespace zomu_test;
using zomu_test::write_all;  // beside the jobs' own write_all of a descriptor

// Runs the job and reports its failure, if any, as the test's.
void run_ok(const fs::path& input, bool verify = false, const std::string& password = "") {
    const auto result = run_job({{input.string()}, verify, !password.empty(), password});
    EXPECT_EQ(failure_text(result), std::nullopt) << input;
}

// Each sample archived alone by the job is the archive that the fixture made of its bytes (the sequential
// encoder's, which the corpus identity test holds equal to encode's), and restores to them.
class CorpusJob : public ::testing::TestWithParam<Sample> {};

TEST_P(CorpusJob, EverySampleAloneIsTheWholeBufferArchive) {
    const Sample& s = GetParam();
    const Bytes data = read_fixture(sample_path(s));
    const ScratchDir dir;
    const fs::path input = dir.path / "alone" / s.file;
    fs::create_directories(input.parent_path());
    write_all(input, data);
    run_ok(input);
    const fs::path archive = input.string() + ".zomu";
    EXPECT_TRUE(read_all(archive) == read_fixture(reference_path(s))) << s.name;

    fs::remove(input);
    run_ok(archive);
    EXPECT_TRUE(read_all(input) == data) << s.name << ", restored";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusJob, ::testing::ValuesIn(corpus_samples()),
                         [](const auto& info) { return test_name_of(info.param.file); });

// The folder of every sample archived by the job, plain, with "Double-check" and locked, is encode's
// archive of pack() of the folder's entries read apart from the job: the fixture made both.
struct FolderCase {
    const char* name;
    bool verify;
    const char* password;
};

class CorpusJobFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(CorpusJobFolder, IsTheWholeBufferArchive) {
    const FolderCase& c = GetParam();
    const Bytes expected = read_fixture(corpus_folder_reference());
    const ScratchDir dir;
    const fs::path folder = dir.path / "corpus_folder";
    fs::copy(corpus_folder(), folder, fs::copy_options::recursive);
    run_ok(folder, c.verify, c.password);
    const Bytes written = read_all(folder.string() + ".zomu");
    expect_archive_is(written, expected, c.password, c.name);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusJobFolder,
                         ::testing::Values(FolderCase{"plain", false, ""}, FolderCase{"checked", true, ""},
                                           FolderCase{"locked", false, "pw"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zomu_gui
