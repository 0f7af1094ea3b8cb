// Runs mendora-cli as a user would and captures what it says.
#pragma once

#include "../dbx/DbxTestUtil.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>

namespace mendora::test {

// A path quoted for the shell the tests run mendora-cli through.
inline std::string Quote(const std::string& s)
{
    return "'" + s + "'";
}

struct CliResult {
    int exit;
    std::string out;
    std::string err;
};

// The system's text for an error number as mendora-cli words it: in the language the
// environment names (the program takes its locale from there).
inline std::string SystemErrorText(int error)
{
    static const bool localised = std::setlocale(LC_MESSAGES, "") != nullptr;
    static_cast<void>(localised);
    return std::strerror(error);
}

inline CliResult Cli(const std::string& args)
{
    CScratchDir dir;
    const std::string cmd = std::string(MENDORA_CLI) + " " + args + " >" + dir.File("out") +
                            " 2>" + dir.File("err") + " </dev/null";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(dir.File("out")),
            ReadFileBytes(dir.File("err"))};
}

} // namespace mendora::test
