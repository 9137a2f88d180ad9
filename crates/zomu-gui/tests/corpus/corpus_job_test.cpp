// The jobs on the benchmark corpus, real executables and recordings: each sample archived alone, and all of
// them as one folder, give exactly the archive that the whole-buffer codec makes of the same bytes.
// Slow (every sample is encoded twice, the folder four times), so it runs with the other corpus tests.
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

// Each sample archived alone by the job is encode's archive of its bytes, and restores to them.
TEST(CorpusJob, EverySampleAloneIsTheWholeBufferArchive) {
    const ScratchDir dir;
    for (const Sample& s : corpus_samples(dir)) {
        const fs::path input = dir.path / "alone" / s.file;
        fs::create_directories(input.parent_path());
        write_all(input, s.data);
        run_ok(input);
        const fs::path archive = input.string() + ".zomu";
        EXPECT_TRUE(read_all(archive) == zomu_core::encode(s.data)) << s.name;

        fs::remove(input);
        run_ok(archive);
        EXPECT_TRUE(read_all(input) == s.data) << s.name << ", restored";
        fs::remove_all(input.parent_path());
    }
}

// The folder of every sample archived by the job, plain, with "Double-check" and locked, is encode's
// archive of pack() of the folder's entries read apart from the job.
TEST(CorpusJob, TheFolderOfEverySampleIsTheWholeBufferArchive) {
    const ScratchDir dir;
    const fs::path folder = dir.path / "corpus_folder";
    fs::create_directories(folder / "nested");
    const std::vector<Sample> samples = corpus_samples(dir);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Some in a subfolder, so that the walk goes down and back up between members.
        write_all((i % 3 == 1 ? folder / "nested" : folder) / samples[i].file, samples[i].data);
    }
    std::vector<zomu_core::BundleEntry> entries;
    entries_of(folder, "corpus_folder", entries);
    ASSERT_EQ(entries.size(), samples.size() + 2);  // the folder, the subfolder, every sample
    const Bytes expected = zomu_core::encode(zomu_core::pack(entries));
    entries.clear();

    const fs::path archive = folder.string() + ".zomu";
    const struct {
        const char* name;
        bool verify;
        const char* password;
    } cases[] = {{"plain", false, ""}, {"checked", true, ""}, {"locked", false, "pw"}};
    for (const auto& c : cases) {
        fs::remove(archive);
        run_ok(folder, c.verify, c.password);
        const Bytes written = read_all(archive);
        if (*c.password == '\0') {
            EXPECT_TRUE(written == expected) << c.name;
        } else {
            const auto opened = zomu_core::decrypt(written, c.password);
            ASSERT_TRUE(std::holds_alternative<Bytes>(opened)) << c.name;
            EXPECT_TRUE(std::get<Bytes>(opened) == expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace zomu_gui
