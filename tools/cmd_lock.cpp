// Lock and unlock commands, for checking the lock against independent tools. The password comes from
// standard input, never from the command line, where other users could read it.
#include <openssl/crypto.h>

#include <string>
#include <variant>

#include "tool.h"

namespace zomu_tool {
namespace {

// The password read from standard input, wiped when the command ends.
struct Password {
    std::string text = read_password_stdin();

    Password() = default;
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password() { OPENSSL_cleanse(text.data(), text.size()); }
};

int run_lock(Args args) {
    expect_args(args, 2);
    const zomu_core::Bytes archive = read_file(args[0]);
    const Password password;
    write_file(args[1], zomu_core::encrypt(archive, password.text));
    return 0;
}

int run_unlock(Args args) {
    expect_args(args, 2);
    const zomu_core::Bytes locked = read_file(args[0]);
    const Password password;
    const zomu_core::Result<zomu_core::Bytes> archive = zomu_core::decrypt(locked, password.text);
    if (const auto* failure = std::get_if<zomu_core::Failure>(&archive)) throw ToolError(failure->message);
    write_file(args[1], std::get<zomu_core::Bytes>(archive));
    return 0;
}

const bool registered = register_command({"lock", "IN OUT  (password on standard input)", run_lock}) &&
                        register_command({"unlock", "IN OUT  (password on standard input)", run_unlock});

}  // namespace
}  // namespace zomu_tool
