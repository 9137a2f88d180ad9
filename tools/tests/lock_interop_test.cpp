// The lock's file layout against an independent Python implementation: each opens what the other locks,
// through zomu-tool's lock and unlock commands.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace zomu_core {
namespace {

using zomu_test::bytes_of;
using zomu_test::quoted;
using zomu_test::run_command;
using zomu_test::ScratchDir;

// Runs zomu-tool or the Python implementation on one file with `password` as the line on standard input;
// answers the exit status and, in `output`, what it printed on either stream.
int run_with_password(const ScratchDir& dir, const std::string& program, const std::string& command,
                      const std::string& in, const std::string& out, const std::string& password,
                      std::string* output = nullptr) {
    zomu_test::write_all(dir / "password", bytes_of(password + "\n"));
    const auto r = run_command(program + " " + command + " " + quoted(in) + " " + quoted(out) + " < " +
                               quoted(dir / "password") + " 2>&1");
    if (output) *output = r.out;
    return r.status;
}

const std::string TOOL = quoted(ZOMU_TOOL);
const std::string PYTHON =
    "/usr/bin/python3 " + quoted(std::string(ZOMU_SOURCE_DIR) + "/crates/zomu-core/tests/lock_interop.py");

const char* const INTEROP_PASSWORDS[] = {"pässwörd Ωμέγα 鍵", "  spaces around  ", ""};

// Locks `archive` with `locker` and opens the result with `opener`, for every interop password.
void expect_round_trips(const std::string& locker, const std::string& opener, const Bytes& archive) {
    ScratchDir dir;
    zomu_test::write_all(dir / "archive", archive);
    for (const char* password : INTEROP_PASSWORDS) {
        std::string log;
        ASSERT_EQ(run_with_password(dir, locker, "lock", dir / "archive", dir / "locked", password, &log), 0)
            << log;
        ASSERT_EQ(run_with_password(dir, opener, "unlock", dir / "locked", dir / "opened", password, &log), 0)
            << "password \"" << password << "\": " << log;
        EXPECT_EQ(zomu_test::read_all(dir / "opened"), archive) << password;
    }
}

TEST(LockInterop, PythonOpensWhatTheToolLocks) {
    expect_round_trips(TOOL, PYTHON, zomu_test::random_bytes(3000, 11));
}

TEST(LockInterop, ToolOpensWhatPythonLocks) {
    expect_round_trips(PYTHON, TOOL, zomu_test::sample_text(5000, 3));
}

TEST(LockInterop, ToolReportsWrongPasswordsAndForeignFiles) {
    ScratchDir dir;
    zomu_test::write_all(dir / "archive", bytes_of("ZOMU archive stand-in"));
    std::string log;
    ASSERT_EQ(run_with_password(dir, PYTHON, "lock", dir / "archive", dir / "locked", "right", &log), 0)
        << log;
    EXPECT_EQ(run_with_password(dir, TOOL, "unlock", dir / "locked", dir / "opened", "right ", &log), 1);
    EXPECT_EQ(log, "error: wrong password or corrupted archive\n");
    EXPECT_EQ(run_with_password(dir, TOOL, "unlock", dir / "archive", dir / "opened", "right", &log), 1);
    EXPECT_EQ(log, "error: not an encrypted ZOMU archive\n");
}

}  // namespace
}  // namespace zomu_core
